// Verifying a PIC against the firmware the program carries, without programming it: the same
// image the update step would install is loaded the same way, then read back and compared.
#include <cstdlib>
#include <iterator>

#include "VeltraCommsUtilityForm.h"

namespace {

// The database PIC images, for finding the one whose ID locations carry the installed version.
constexpr const char* DatabasePicImages[] = {"DatabasePic30320", "DatabasePic31034", "DatabasePic30050"};

// The text after Prefix on the report's line that starts with it; empty when no line does.
std::string ReportValue(const std::string& Report, const std::string& Prefix) {
    for (size_t at = 0; at < Report.size();) {
        const size_t end = Report.find("\r\n", at);
        const std::string line = Report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(Prefix, 0) == 0) return line.substr(Prefix.size());
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return "";
}

void ReadMismatch(tPicVerifyResult& R) {
    const std::string word = ReportValue(R.Report, "Verify Error! @ word number: ");
    if (word.empty()) return;
    R.Outcome = tPicVerifyResult::Mismatch;
    R.FirstMismatchWord = std::atoi(word.c_str());
    // The configuration is compared only once the program memory matched.
    const bool programMatched = R.Report.find("Program memory verified OK") != std::string::npos;
    R.Region = programMatched ? "configuration" : "program";
    const std::string words = ReportValue(R.Report, "Expecting: ");  // "XXXX, Read: YYYY"
    const size_t read = words.find(", Read: ");
    if (read == std::string::npos) return;
    R.Expected = words.substr(0, read);
    R.Read = words.substr(read + 8);
}

}  // namespace

tPicVerifyResult TVeltraCommsUtilityForm::VerifyPicFirmware(tWhichCPU WhichPic) {
    tPicVerifyResult result;
    if (!TRNComms) return result;
    tTRNComms& c = *TRNComms;
    if (VeltraStatus == osFullyWorking) {
        std::string v[8];
        c.GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        result.InstalledVersion = WhichPic == MainPic ? v[1] : WhichPic == DatabasePic ? v[4] : v[7];
    } else if (WhichPic != KeypadPic) {
        // A main PIC that does not sign on (its update was cut off) names no versions, but channel A
        // reads the ID locations of the PICs on the programming lines all the same.
        c.SetWhichCPU(WhichPic);
        result.InstalledVersion = c.ReadDeviceVersionString();
    } else {
        return result;  // the keypad PIC is read through the main PIC
    }

    // A database PIC is compared with the image carrying its version; one the update would replace,
    // with the image that replaces it.
    if (WhichPic == MainPic) result.ImageName = "MainPic";
    if (WhichPic == KeypadPic) result.ImageName = "KeypadPic";
    if (WhichPic == DatabasePic) {
        for (const char* name : DatabasePicImages)
            if (LoadEmbeddedFirmwareImage(DatabasePic, name) && c.HexFileVersion() == result.InstalledVersion)
                result.ImageName = name;
        if (result.ImageName.empty())
            result.ImageName = PicFirmwareImageName(DatabasePic, result.InstalledVersion);
    }
    if (result.ImageName.empty() || !LoadEmbeddedFirmwareImage(WhichPic, result.ImageName)) {
        result.Outcome = tPicVerifyResult::NoImage;
        return result;
    }
    result.ImageVersion = c.HexFileVersion();

    const bool overProgrammingLines = WhichPic != KeypadPic;
    // Channel A reads the SPI PICs: channel B must be closed first, as for programming.
    if (overProgrammingLines) {
        c.CloseUSBConnection();
        VeltraStatus = osNotFound;
    }
    const bool same = c.VerifyDevice(result.Report);
    if (same)
        result.Outcome = tPicVerifyResult::Match;
    else
        ReadMismatch(result);
    // Reading held the PIC in reset; the instrument runs again as after an update.
    if (overProgrammingLines) c.ResetAllPics();
    return result;
}
