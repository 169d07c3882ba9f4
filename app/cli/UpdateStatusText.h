// The update-status record in the USB chip as the service tool reports it: what it says, whether
// an update is pending, and what finishes it. The chip answers even when the main PIC does not,
// so this is what a technician called to an instrument with a cut-off update reads first.
#pragma once

#include <string>
#include <vector>

#include "JsonText.h"
#include "UpdateStatusRecord.h"

struct tUpdateStatusReport {
    bool Pending = false;        // an update was cut off and this utility can finish it
    bool ForeignRecord = false;  // an update of other software was cut off: this utility does not finish it
    std::string Summary;         // one line: what the record says
    std::string Advice;          // what to do; empty when nothing is pending
    tJsonObject Json;
};

tUpdateStatusReport DescribeUpdateStatus(const tCustomUserData_Readable& Record);
