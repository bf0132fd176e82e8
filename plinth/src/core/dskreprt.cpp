// Process-wide progress hooks for long operations.
#include "plinth.h"

namespace {
// Holds one set of callbacks shared by the whole process: the setters replace the stored pointers,
// the report calls do nothing while theirs are null, and the cancel function is only stored and
// handed back, possibly null.
DSK_REPORTFUNC report_fn = nullptr;
DSK_REPORTEND report_end_fn = nullptr;
DSK_CANCELFUNC cancel_fn = nullptr;
}  // namespace

extern "C" {

void dsk_reportfunc_set(DSK_REPORTFUNC report, DSK_REPORTEND repend) {
    report_fn = report;
    report_end_fn = repend;
}

void dsk_reportfunc_get(DSK_REPORTFUNC *report, DSK_REPORTEND *repend) {
    if (report) *report = report_fn;
    if (repend) *repend = report_end_fn;
}

void dsk_report(const char *message) {
    if (report_fn) report_fn(message);
}

void dsk_report_end(void) {
    if (report_end_fn) report_end_fn();
}

void dsk_cancelfunc_set(DSK_CANCELFUNC cancelled) { cancel_fn = cancelled; }

DSK_CANCELFUNC dsk_cancelfunc_get(void) { return cancel_fn; }

}  // extern "C"
