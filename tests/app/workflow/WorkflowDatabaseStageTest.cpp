// Stage 3 of the update run and the "Download Files" button on the simulated instrument, on
// virtual time: each branch of the stage, the archives and their checks, the fixed-database upload
// with its refusals, the button's cancel paths, and one operation at a time.
#include <gtest/gtest.h>
#include <zip.h>

#include <optional>

#include "SimFaults.h"
#include "support/DatabaseWorkflow.h"

TEST_F(DatabaseWorkflow, ARepairableDatabaseIsCleanedInFramAndFlashAndOtherwiseUnchanged) {
    // A second simulated instrument in the healthy state is the reference: cleaning the repairable
    // database must give back exactly its FRAM and flash.
    auto healthy = Bus.AddInstrument();
    FindSimStartingState("healthy")->Apply(*healthy);
    State("repairable");
    // The EEPROM image is kept to show that the repair writes only FRAM and flash.
    const std::string eepromBefore = EepromImage();
    RunStage3Only();

    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 Database repaired."));
    // Cleaned, the instrument holds exactly the healthy database the stray bytes were put into.
    EXPECT_TRUE(Database().Fram == healthy->Database.Fram);
    EXPECT_TRUE(Database().FlashImage() == healthy->Database.FlashImage());
    EXPECT_EQ(EepromImage(), eepromBefore);
    // The repair is followed by one FRAM CRC check reset, where the healthy case below has none.
    EXPECT_EQ(Database().FramCrcCheckResets, 1);
    for (const char* line :
         {"Beginning database check", "12 patients present on device", "Checking database eeprom page number",
          "Database FRAM downloaded", "Starting database check function", "No. of FRAM ID changes = 3",
          "No. of FRAM Name changes = 2", "Flash Name entries updated", "Flash ID entries updated",
          "Database check function completed", "Database FRAM uploaded", "Top Level Version = 2.5.0.1",
          "Starting reset CRC", "CRC reset ok"})
        EXPECT_TRUE(Logged(line)) << line;
    // The FRAM copy and any EEPROM copies made in Temp during the check are gone once the stage
    // ends.
    EXPECT_FALSE(fs::exists(Temp + "/Cache_PIC.DAT"));
    EXPECT_TRUE(Named(Temp, "Settings_PIC_").empty());
    EXPECT_FALSE(View.Closed);
    // A repair is a normal end: the window stays open and no close is asked for.
    EXPECT_FALSE(Form->CloseRequested());
}

TEST_F(DatabaseWorkflow, AHealthyDatabaseNeedsNoRepairAndIsNotWritten) {
    State("healthy");
    const auto fram = Database().Fram;
    const auto flash = Database().FlashImage();
    RunStage3Only();
    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 No repair required."));
    EXPECT_TRUE(Logged("No database repair required"));
    // With nothing to repair nothing is uploaded, and FRAM and flash keep their bytes.
    EXPECT_FALSE(Logged("Database FRAM uploaded"));
    EXPECT_TRUE(Database().Fram == fram);
    EXPECT_TRUE(Database().FlashImage() == flash);
    EXPECT_EQ(Database().FramCrcCheckResets, 0);
}

TEST_F(DatabaseWorkflow, AnEmptyDatabaseEndsTheStageAfterThePageCheck) {
    State("empty");
    RunStage3Only();
    EXPECT_TRUE(Logged("0 patients present on device"));
    EXPECT_FALSE(Logged("Starting database check function"));
    // With no patients the stage logs the count and stops, so no stage 3 completion label appears
    // between the stage label and the closing labels.
    EXPECT_EQ(Labels(),
              (std::vector<std::string>{"Comminicating with Veltra...", "stage 1 of 5...",
                                        "Stage 1 complete \xE2\x80\x93 USB chip updated.", "stage 3 of 5...",
                                        "All stages complete. \r\nClosing communications...",
                                        "Please disconnect your Veltra."}));
}

TEST_F(DatabaseWorkflow, AnInvalidCharacterArchivesTheDatabaseThenInitialisesIt) {
    State("invalid-character");
    const std::string eeprom = EepromImage();
    const std::string fram = Bytes(Database().Fram);
    const std::string flash = Bytes(Database().FlashImage());
    // The scripted folder answers the folder chooser that archiving opens.
    View.Folders.push_back(Chosen);
    RunStage3Only();

    EXPECT_TRUE(Logged("Database char invalid = @"));
    EXPECT_TRUE(Logged("Error occurred during database manipulation"));
    EXPECT_TRUE(View.Saw(SecondQuestion));
    EXPECT_TRUE(View.Saw("ChooseFolder: Select a directory"));
    // Archives are found in the chosen folder by the Names prefix, and exactly one must have been
    // made.
    const auto zips = Named(Chosen, Names);
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].extension(), ".zip");
    // ZipEntries maps each entry name to its bytes, so the three images compare byte for byte with
    // what the instrument held before the stage.
    const auto entries = ZipEntries(zips[0].string());
    EXPECT_EQ(entries.at("Settings_PIC.DAT"), eeprom);
    EXPECT_EQ(entries.at("Cache_PIC.DAT"), fram);
    EXPECT_EQ(entries.at("Flash_PIC.DAT"), flash);
    EXPECT_EQ(entries.size(), 4u);  // and the log copy
    // The folder went to the trash only after the archive was checked, and then the database was formatted.
    EXPECT_TRUE(fs::exists(Trash + "/files/" + zips[0].stem().string() + "/Flash_PIC.DAT"));
    // The download is logged before the initialisation, so the database is formatted only after
    // its files were saved.
    EXPECT_LT(IndexOf("Database files downloaded ok"), IndexOf("Database initialisation complete"));
    EXPECT_EQ(Database().PatientCount(), 0);
    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 Database cleaned."));
    EXPECT_FALSE(Form->CloseRequested());
}

TEST_F(DatabaseWorkflow, ARepeatedPatientAskedAboutAndCancelledLeavesTheDatabaseAlone) {
    State("repeated-patient");
    const int patients = Database().PatientCount();
    // Cancel is the scripted answer to the repeated-patient question, so no chooser opens and the
    // patient count stays.
    View.Answers.push_back(tMessageAnswer::Cancel);
    RunStage3Only();
    bool repeated = false;
    for (const auto& l : LogLines()) repeated |= l.rfind("Repeated patient in flash found! Page = ", 0) == 0;
    EXPECT_TRUE(repeated);
    EXPECT_TRUE(View.Saw(SecondQuestion));
    EXPECT_FALSE(View.Saw("ChooseFolder: Select a directory"));
    EXPECT_EQ(Database().PatientCount(), patients);
    // Declining ends stage 3 without a completion label, but the run still reaches its closing
    // labels.
    EXPECT_EQ(Labels().back(), "Please disconnect your Veltra.");
    EXPECT_TRUE(SawLabel("All stages complete. \r\nClosing communications..."));
}

TEST_F(DatabaseWorkflow, ACountMismatchWithTheFolderChooserCancelledEndsTheRun) {
    State("count-mismatch");
    RunStage3Only();  // no folder in the script: the chooser is cancelled
    EXPECT_TRUE(Logged("Number of patients in FRAM does not match eeprom!"));
    EXPECT_TRUE(View.Saw("ChooseFolder: Select a directory"));
    // With the chooser cancelled no archive is made, the 13 patients stay, and the run ends
    // without a close request.
    EXPECT_TRUE(Named(Chosen, Names).empty());
    EXPECT_EQ(Database().PatientCount(), 13);
    EXPECT_FALSE(Form->CloseRequested());
}

TEST_F(DatabaseWorkflow, ACorruptPageNumberAsksTheFirstQuestion) {
    State("corrupt-eeprom-page");
    const std::string eeprom = EepromImage();
    const std::string fram = Bytes(Database().Fram);
    const std::string flash = Bytes(Database().FlashImage());
    View.Folders.push_back(Chosen);
    RunStage3Only();
    // The page number read from EEPROM, 16384 here, is what gets it flagged as corrupt.
    EXPECT_TRUE(Logged("database eeprom page number = 16384"));
    EXPECT_TRUE(Logged("database page number corrupted"));
    EXPECT_TRUE(View.Saw(FirstQuestion));
    const auto zips = Named(Chosen, Names);
    ASSERT_EQ(zips.size(), 1u);
    // The archive holds the whole database as it was before the format, byte for byte.
    const auto entries = ZipEntries(zips[0].string());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries.at("Settings_PIC.DAT") == eeprom);
    EXPECT_TRUE(entries.at("Cache_PIC.DAT") == fram);
    EXPECT_TRUE(entries.at("Flash_PIC.DAT") == flash);
    // The entries come ordered by name, so the last one is the log copy, whose name starts with
    // VeltraUtility_3_.
    EXPECT_EQ(entries.rbegin()->first.rfind("VeltraUtility_3_", 0), 0u);
    EXPECT_EQ(Database().PatientCount(), 0);
    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 Database cleaned."));
}

TEST_F(DatabaseWorkflow, ACorruptPageNumberWithoutPatientsIsInitialisedWithoutAQuestion) {
    State("empty");
    // Byte 15 holds the low byte and byte 16 the high byte, so 0x00 and 0x40 give 0x4000.
    Database().Eeprom[15] = 0x00, Database().Eeprom[16] = 0x40;  // page 16,384
    RunStage3Only();
    EXPECT_TRUE(Logged("database page number corrupted"));
    // With no patients the corrupt page leads straight to initialisation, with neither the
    // question nor the chooser.
    EXPECT_FALSE(View.Saw(FirstQuestion));
    EXPECT_FALSE(View.Saw("ChooseFolder: Select a directory"));
    EXPECT_TRUE(Logged("Database initialisation complete"));
}

TEST_F(DatabaseWorkflow, SoundPageNumbers) {
    for (int page : {16383, 65535}) {
        State("empty");
        // Written low byte first as above; 16383, just below the corrupt 16384, and 65535 are both
        // read back and not flagged.
        Database().Eeprom[15] = uint8_t(page), Database().Eeprom[16] = uint8_t(page >> 8);
        RunStage3Only();
        EXPECT_TRUE(Logged("database eeprom page number = " + std::to_string(page)));
        EXPECT_FALSE(Logged("database page number corrupted")) << page;
    }
}

TEST_F(DatabaseWorkflow, AnArchiveThatCannotBeWrittenKeepsTheFolderAndNothingIsInitialised) {
    State("invalid-character");
    View.Folders.push_back(Chosen);
    // Something in the archive's place once the images are written: the archive cannot be made.
    WhenPumping(
        [this] { return !DatabaseFolder().empty() && fs::exists(DatabaseFolder() + "/Flash_PIC.DAT"); },
        [this] { fs::create_directories(DatabaseFolder() + ".zip/blocker"); });
    // WhenPumping's action runs while this run pumps messages. Once the flash image exists, a
    // non-empty directory is put at the archive's path, so the archive cannot be written there.
    RunStage3Only();
    const std::string folder = DatabaseFolder();
    ASSERT_FALSE(folder.empty());
    // 8650752 bytes is the full flash image; the upload refusals below name 8650753 as one byte
    // too long.
    EXPECT_EQ(fs::file_size(folder + "/Flash_PIC.DAT"), 8650752u);
    // The error must begin with the archive text and name the folder that still holds the images.
    bool told = false;
    for (const auto& t : View.Trace)
        told |= t.rfind("Error: The database files could not be archived safely (", 0) == 0 &&
                t.find("They have been kept in the folder " + folder + ".") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during DOWNLOAD of database files! Please contact Corvalen or your dealer for further advice."));
    // With no archive written nothing is initialised: all 12 patients stay and the run asks to
    // close.
    EXPECT_FALSE(Logged("Database initialisation complete"));
    EXPECT_EQ(Database().PatientCount(), 12);
    EXPECT_TRUE(Form->CloseRequested());
}

TEST_F(DatabaseWorkflow, AnImageThatCannotBeWrittenIsReportedWithItsFolderAndNothingIsInitialised) {
    State("invalid-character");
    View.Folders.push_back(Chosen);
    // A directory created where Flash_PIC.DAT belongs makes writing that image fail.
    WhenPumping([this] { return !DatabaseFolder().empty(); },
                [this] { fs::create_directory(DatabaseFolder() + "/Flash_PIC.DAT"); });
    RunStage3Only();
    // The message must start with the chosen folder and the Names prefix, and name the file that
    // failed.
    bool told = false;
    for (const auto& t : View.Trace)
        told |= t.rfind("Error: The database files could not be saved in the folder " + Chosen + "/" + Names,
                        0) == 0 &&
                t.find("Flash_PIC.DAT") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_TRUE(Logged("Download of database files failed"));
    EXPECT_FALSE(Logged("Database initialisation complete"));
    EXPECT_EQ(Database().PatientCount(), 12);
}

TEST_F(DatabaseWorkflow, ReadFailuresAreStageFailuresWithTheirTexts) {
    struct Case {
        int Command;
        const char* Logged;
        const char* Box;
    } cases[] = {
        {0x74, "Error in reading db eeprom page",
         "Error: Veltra communications stage 3 of 5 failed during READING OF EEPROM! Please contact Corvalen or your dealer for further advice."},
        {0x52, "Download of FRAM failed",
         "Error: Veltra communications stage 3 of 5 failed during DOWNLOAD of fram! Please check connection and restart application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Logged);
        // TearDown and SetUp give each case a new form and instrument, rather than the ones left
        // after the previous case's run asked to close.
        TearDown();
        SetUp();
        State("healthy");
        // A silent reply to command 0x74 or 0x52 stops the stage before the check function and
        // asks to close, leaving the 12 patients in place.
        Veltra->MainPic.Faults.push_back({.Command = c.Command, .Kind = tSimReplyFaultKind::Silent});
        RunStage3Only();
        EXPECT_TRUE(Logged(c.Logged));
        EXPECT_TRUE(View.Saw(c.Box));
        EXPECT_TRUE(Form->CloseRequested());
        EXPECT_FALSE(Logged("Starting database check function"));
        EXPECT_EQ(Database().PatientCount(), 12);
    }
}

TEST_F(DatabaseWorkflow, AFailedCrcResetIsCaughtAndTheRepairStillReported) {
    State("repairable");
    // A wrong acknowledgement to 0x69 comes after the FRAM upload; the exception is caught and
    // logged, and the stage still reports the repair.
    Veltra->MainPic.Faults.push_back({.Command = 0x69, .Kind = tSimReplyFaultKind::WrongAck});
    RunStage3Only();
    EXPECT_TRUE(Logged("Database FRAM uploaded"));
    EXPECT_TRUE(Logged("Reset CRC failed on except"));
    EXPECT_FALSE(Logged("CRC reset ok"));
    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 Database repaired."));
}

class FixedDatabase : public DatabaseWorkflow {
  protected:
    // When an archive of this name is in Dir, stage 3 uploads it instead of running the database
    // check.
    std::string Zip = Dir / "VELDBFiles_BA9876543210_V7K_VELFIXED.zip";
    // The other instrument whose healthy images fill the archive.
    std::shared_ptr<tSimulatedInstrument> Source = Bus.AddInstrument();

    // An archive of the given images, made from the healthy database of another instrument.
    void MakeArchive(const std::map<std::string, std::string>& Files) {
        const std::string folder = Dir / "fixed-source";
        for (const auto& [name, content] : Files) Dir.Write("fixed-source/" + name, content);
        ASSERT_TRUE(ZipFolder(Zip, folder));
    }
    std::map<std::string, std::string> HealthyImages() {
        FindSimStartingState("healthy")->Apply(*Source);
        // The EEPROM image is built with the target instrument's project version rather than
        // Source's own.
        return {
            {"Settings_PIC.DAT", Bytes(Source->Database.EepromImage(Veltra->MainPic.State.Versions.Project))},
            {"Cache_PIC.DAT", Bytes(Source->Database.Fram)},
            {"Flash_PIC.DAT", Bytes(Source->Database.FlashImage())}};
    }
};

TEST_F(FixedDatabase, IsUploadedWholeAndItsArchiveRemoved) {
    State("empty");
    MakeArchive(HealthyImages());
    RunStage3Only();
    EXPECT_TRUE(Logged("Database files to upload found"));
    EXPECT_TRUE(Logged("Database files uploaded"));
    EXPECT_TRUE(SawLabel("Database files upload complete."));
    EXPECT_TRUE(Database().Fram == Source->Database.Fram);
    EXPECT_TRUE(Database().FlashImage() == Source->Database.FlashImage());
    EXPECT_EQ(Database().PatientCount(), 12);
    // Both the archive and the folder named after its stem are gone after the upload.
    EXPECT_FALSE(fs::exists(Zip));
    EXPECT_FALSE(fs::exists(Dir / "VELDBFiles_BA9876543210_V7K_VELFIXED"));
    // An upload takes the place of the check: the check function never starts.
    EXPECT_FALSE(Logged("Starting database check function"));
}

TEST_F(FixedDatabase, AnIncompleteOrMissizedSetIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* Why;
        std::function<void(std::map<std::string, std::string>&)> Spoil;
        const char* Logged;
    } cases[] = {
        {"no flash image", [](auto& f) { f.erase("Flash_PIC.DAT"); },
         "Database files to upload refused: Flash_PIC.DAT is missing"},
        {"short FRAM", [](auto& f) { f["Cache_PIC.DAT"].pop_back(); },
         "Database files to upload refused: Cache_PIC.DAT has 65535 bytes"},
        {"long flash", [](auto& f) { f["Flash_PIC.DAT"] += 'x'; },
         "Database files to upload refused: Flash_PIC.DAT has 8650753 bytes"},
        {"odd EEPROM", [](auto& f) { f["Settings_PIC.DAT"].resize(100); },
         "Database files to upload refused: Settings_PIC.DAT has 100 bytes"},
    };
    // Each logged size is the spoiled one: one byte short of 65536 for FRAM, one byte past 8650752
    // for flash, and 100 for the EEPROM.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        State("empty");
        const auto fram = Database().Fram;
        auto files = HealthyImages();
        c.Spoil(files);
        // MakeArchive writes only the files in the map, so the folder is emptied first; otherwise
        // a file dropped from the map would still be there from the previous case.
        fs::remove_all(Dir / "fixed-source");
        MakeArchive(files);
        RunStage3Only();
        EXPECT_TRUE(Logged(c.Logged));
        // Nothing reached the instrument: no EEPROM upload, FRAM unchanged and no patients.
        EXPECT_FALSE(Logged("Database EEPROM uploaded"));
        EXPECT_TRUE(Database().Fram == fram);
        EXPECT_EQ(Database().PatientCount(), 0);
        EXPECT_TRUE(Logged("Database files failed to upload"));
        EXPECT_TRUE(Form->CloseRequested());
        EXPECT_TRUE(fs::exists(Zip));  // kept for another try
        // Removed so each case makes its archive anew.
        fs::remove(Zip);
    }
}

TEST_F(FixedDatabase, AnArchiveWithAnEntryOutsideTheFolderIsRefusedWhole) {
    State("empty");
    MakeArchive(HealthyImages());
    int error = 0;
    zip_t* z = zip_open(Zip.c_str(), 0, &error);
    ASSERT_NE(z, nullptr);
    // libzip reads this buffer when zip_close writes the archive; a freep of 0 leaves the array
    // with the test, and sizeof less one drops its terminator.
    const char evil[] = "escaped";
    zip_source_t* src = zip_source_buffer(z, evil, sizeof evil - 1, 0);
    // An entry whose name climbs out of the folder it would be extracted into.
    ASSERT_GE(zip_file_add(z, "../escaped.txt", src, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    RunStage3Only();
    // Extracted beside the archive, ../escaped.txt would land at Dir/escaped.txt; it is absent and
    // the whole archive was refused, so nothing was uploaded.
    EXPECT_FALSE(fs::exists(Dir / "escaped.txt"));
    EXPECT_TRUE(Logged("Database files archive refused: " + Zip));
    EXPECT_FALSE(Logged("Database EEPROM uploaded"));
    EXPECT_EQ(Database().PatientCount(), 0);
}

class DownloadFilesButton : public DatabaseWorkflow {};

TEST_F(DownloadFilesButton, SavesTheThreeImagesAndTheLogIntoADatedArchive) {
    State("healthy");
    const std::string eeprom = EepromImage();
    const std::string fram = Bytes(Database().Fram);
    const std::string flash = Bytes(Database().FlashImage());
    View.Folders.push_back(Chosen);
    // AdvGlowButton1Click starts the download. With no answer scripted the confirm question is
    // accepted, and the scripted folder answers the chooser.
    Form->AdvGlowButton1Click();

    EXPECT_TRUE(View.Saw(
        "Confirm: Only continue if you have been instructed to do so by technical support. This process will take approximately 10 minutes. Press OK to continue."));
    const auto zips = Named(Chosen, Names);
    ASSERT_EQ(zips.size(), 1u);
    const std::string stem = zips[0].stem().string();
    // 15 characters: eight for DDMMYYYY, one underscore and six for HHNNSS.
    EXPECT_EQ(stem.size(), std::string(Names).size() + 15);  // DDMMYYYY_HHNNSS
    const auto entries = ZipEntries(zips[0].string());
    EXPECT_EQ(entries.at("Settings_PIC.DAT"), eeprom);
    EXPECT_EQ(entries.at("Cache_PIC.DAT"), fram);
    EXPECT_EQ(entries.at("Flash_PIC.DAT"), flash);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.rbegin()->first.rfind("VeltraUtility_3_", 0), 0u);
    // The folder of images went to the trash once it was archived.
    EXPECT_TRUE(fs::exists(Trash + "/files/" + stem));
    for (const char* line :
         {"Manual download of database files started", "Veltra GSN = V7K", "Veltra PCB ID = BA9876543210",
          "Database EEPROM downloaded", "Database FRAM downloaded", "Database FLASH downloaded",
          "Database files download complete"})
        EXPECT_TRUE(Logged(line)) << line;
    EXPECT_EQ(
        View.Label1,
        "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect your Veltra.");
    // Nothing more until the instrument is plugged in again.
    EXPECT_TRUE(ProcessBusy);
    EXPECT_FALSE(View.ButtonsEnabled);
    EXPECT_FALSE(View.Label2Visible);
    // The operation itself is over, even though the window waits for a new plug-in.
    EXPECT_FALSE(Form->OperationInProgress());
}

TEST_F(DownloadFilesButton, CancellingTheQuestionOrTheChooserLeavesTheWindowReady) {
    State("healthy");
    for (bool atQuestion : {true, false}) {
        SCOPED_TRACE(atQuestion ? "question" : "chooser");
        View.Trace.clear();
        // Only the first pass scripts Cancel for the question. In the second pass the question is
        // accepted, and with no folder scripted the chooser is cancelled.
        if (atQuestion) View.Answers.push_back(tMessageAnswer::Cancel);
        Form->AdvGlowButton1Click();
        EXPECT_EQ(View.Saw("ChooseFolder: Select a directory"), !atQuestion);
        EXPECT_EQ(View.Label1, "Veltra Connected. Please press the start button below.");
        EXPECT_TRUE(View.ButtonsEnabled);
        EXPECT_FALSE(ProcessBusy);
        EXPECT_FALSE(View.Label2Visible);
        EXPECT_FALSE(Logged("Veltra GSN = V7K"));
        // Either way the chosen folder stays empty and the window returns to its ready text.
        EXPECT_TRUE(fs::is_empty(Chosen));
    }
}

TEST_F(DownloadFilesButton, DoesNothingWhileAnUpdateRunIsActive) {
    State("healthy");
    // The replaced stage clicks the download button while the update run is active; the empty
    // trace shows the click did nothing visible.
    Form->Stage3 = [this](tUpdateRunValues&) {
        View.Trace.clear();
        Form->AdvGlowButton1Click();
        EXPECT_TRUE(View.Trace.empty());
    };
    RunStage3Only();
    EXPECT_FALSE(Logged("Manual download of database files started"));
}

TEST_F(DownloadFilesButton, ASecondInstrumentArrivingMidwayStartsNothingElse) {
    State("healthy");
    View.Folders.push_back(Chosen);
    auto second = Bus.AddInstrument();
    bool inProgress = false;
    // Acts once the flash image file exists, while the download is still going.
    WhenPumping(
        [this] { return !DatabaseFolder().empty() && fs::exists(DatabaseFolder() + "/Flash_PIC.DAT"); },
        [&] {
            Bus.Plug(second);
            View.FirePollTimer();
            // The arrival frees the buttons, but neither button may start on top of this download.
            EXPECT_TRUE(View.ButtonsEnabled);
            EXPECT_FALSE(ProcessBusy);
            // Recorded here to show the form still counts the download as in progress after the
            // arrival.
            inProgress = Form->OperationInProgress();
            Form->AdvGlowButton2Click();
            Form->AdvGlowButton1Click();
            Form->RequestClose();
        });
    Form->AdvGlowButton1Click();
    EXPECT_TRUE(inProgress);
    // The update button started no run: its first status line was never logged.
    EXPECT_FALSE(Logged("Comminicating with Veltra..."));
    size_t starts = 0;
    for (const auto& l : LogLines()) starts += l == "Manual download of database files started";
    // The second click of the download button did not start a second download.
    EXPECT_EQ(starts, 1u);
    EXPECT_TRUE(Logged("Database FLASH downloaded"));
    // The close request waited for the download and came once it returned.
    EXPECT_TRUE(View.Closed);
}

TEST_F(DownloadFilesButton, AnUnplugDuringTheFramImageArchivesWhatWasWritten) {
    State("healthy");
    View.Folders.push_back(Chosen);
    WhenPumping([this] { return View.Progress >= 10 && Logged("Database EEPROM downloaded"); },
                [this] { Bus.Unplug(Veltra); });
    // The unplug comes during the FRAM download, after the EEPROM image is saved and progress has
    // reached 10.
    Form->AdvGlowButton1Click();
    const auto zips = Named(Chosen, Names);
    ASSERT_EQ(zips.size(), 1u);
    const auto entries = ZipEntries(zips[0].string());
    EXPECT_EQ(entries.count("Settings_PIC.DAT"), 1u);
    ASSERT_EQ(entries.count("Cache_PIC.DAT"), 1u);
    // The FRAM entry holds only what was read before the unplug, fewer than 65536 bytes, and there
    // is no flash entry at all.
    EXPECT_LT(entries.at("Cache_PIC.DAT").size(), 65536u);
    EXPECT_EQ(entries.count("Flash_PIC.DAT"), 0u);
    EXPECT_TRUE(Logged("Database files download failed"));
    EXPECT_TRUE(View.Saw(
        "Error: Error in downloading files, please retry. If this error persists then contact Corvalen or your closest dealer for further advice."));
}
