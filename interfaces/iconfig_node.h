#pragma once

#include "interfaces/iknown.h"

// A node of the host's configuration tree. A missing child, attribute or
// sibling comes back as null. Texts returned by Attr stay valid as long as the
// document the node belongs to.
class IConfigNode : public IKnown {
public:
    // slot 3: the first child element named `name`, or null.
    virtual IConfigNode* Child(const char* name) = 0;
    // slot 4
    virtual int32_t Reserved4() = 0;
    // slot 5: the value of attribute `name`, or null.
    virtual const char* Attr(const char* name) = 0;
    // slots 6 to 8
    virtual int32_t Reserved6() = 0;
    virtual int32_t Reserved7() = 0;
    virtual int32_t Reserved8() = 0;
    // slot 9: the next sibling element, or null after the last.
    virtual IConfigNode* Next() = 0;
};
