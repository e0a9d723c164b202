// What `zelvi-cli doctor` prints: one event per finding (severity, code, summary, facts and
// remedy), then the outcome. Pure, like the other events.
#pragma once

#include "event_format.h"

#include "zelvipipe/diagnosis.h"

namespace zelvi::cli {

Event findingEvent(const zelvipipe::Finding& f);
Event doctorEvent(const zelvipipe::Diagnosis& d);

} // namespace zelvi::cli
