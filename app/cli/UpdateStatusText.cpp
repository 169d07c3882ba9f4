// The update-status record in words and JSON, with what finishes a pending update.
#include "UpdateStatusText.h"

namespace {
struct tRecordPic {
    uint8_t Value;  // tWhichCPU as the record stores it
    const char* Name;
};
constexpr tRecordPic RecordPics[] = {{1, "main"}, {3, "database"}, {6, "keypad"}};

const char* PicName(uint8_t Value) {
    for (const auto& p : RecordPics)
        if (p.Value == Value) return p.Name;
    return "";
}

constexpr const char* FinishAdvice =
    "run the update to finish it: Start in the veltra-update window, or veltra-service update";
constexpr const char* ForeignAdvice =
    "this utility does not finish another program's update: contact Corvalen or your nearest dealer";
}  // namespace

tUpdateStatusReport DescribeUpdateStatus(const tCustomUserData_Readable& Record) {
    tUpdateStatusReport r;
    const std::string pic = PicName(Record.PicThatFailed);
    if (Record.UpdateStatus == UpdateInProgress) {
        r.ForeignRecord = Record.SoftwareType != WrittenByThisUtility;
        r.Pending = !r.ForeignRecord;
        r.Summary = std::string("an update ") + (r.ForeignRecord ? "by other software " : "") + "of the " +
                    (pic.empty() ? "unknown (" + std::to_string(Record.PicThatFailed) + ")" : pic) +
                    " PIC was cut off; the instrument's top-level version was " + Record.TopLevelVersion_Str;
        r.Advice = r.ForeignRecord ? ForeignAdvice : FinishAdvice;
    } else if (Record.UpdateStatus == UpdateCompleted) {
        r.Summary = "the last update completed";
    } else {
        r.Summary = "no update recorded";
    }
    const char* state = Record.UpdateStatus == UpdateInProgress  ? "in-progress"
                        : Record.UpdateStatus == UpdateCompleted ? "completed"
                                                                 : "none";
    r.Json.Text("state", state).Bool("pending", r.Pending);
    if (Record.UpdateStatus == UpdateInProgress) {
        r.Json.Text("pic", pic)
            .Text("top_level_version", Record.TopLevelVersion_Str)
            .Text("pcb_id", Record.PCBID_Str)
            .Bool("written_by_this_utility", !r.ForeignRecord)
            .Text("advice", r.Advice);
    }
    return r;
}
