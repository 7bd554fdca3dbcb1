// The report's form, and the first line by which range_sum knows its own reports.
#include "core/record.hpp"

std::string report_text(const RunRecord &run, const ReportEnding &ending) {
  switch (run.format) {
  case ReportFormat::junit:
    return junit_report(run, ending);
  case ReportFormat::metrics:
    return metrics_report(run, ending);
  case ReportFormat::json:
    break;
  }
  return json_report(run, ending);
}

std::string_view report_signature(ReportFormat format) {
  switch (format) {
  case ReportFormat::junit:
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- range_sum report ";
  case ReportFormat::metrics:
    return "# range_sum report ";
  case ReportFormat::json:
    break;
  }
  return "{\n  \"schema\": \"range_sum report ";
}
