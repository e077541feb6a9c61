// Management requests to the client through its manager facet, as the
// framework's console sends them: a request record holding function_id, an
// answer packer of the host's, and the answer printed as a table with the
// field names the function declared.
//
// Host thread; the manager runs the function on the calling thread.
#pragma once

#include <cstdint>
#include <string>

class IManager;

namespace plexa_host {

struct ManagementAnswer {
    int32_t result = -1;  // the function's result; -1: no such function
    std::string table;    // the answer record as a table, one line per row
};

// Sends function `function` to `manager` and renders its answer.
ManagementAnswer SendManagement(IManager* manager, int32_t function);

}  // namespace plexa_host
