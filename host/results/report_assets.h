// The report page's own script and style (report_page.js, report_page.css),
// compiled in when the build is configured.
#pragma once

namespace plexa_host {

const char* ReportScript();
const char* ReportStyle();

}  // namespace plexa_host
