// The real window on Qt's offscreen platform, with the simulated instrument plugged in: it is
// found, "Start" is pressed, and the run ends as it should. Screenshots are saved as artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <filesystem>

#include "BrammUtils.h"
#include "Clock.h"
#include "D2XXUnit.h"
#include "MainWindow.h"
#include "ProgramFolders.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "SimulatorWindow.h"
#include "VeltraApplication.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

#ifndef VELTRA_ARTEFACTS
#error "VELTRA_ARTEFACTS must name the folder for screenshots"
#endif

namespace {

// The artefact folder is made on demand. grab() renders the widget even on the offscreen platform,
// and save picks the format from the name's extension.
void SaveScreenshot(QWidget& Window, const std::string& Name) {
    std::filesystem::create_directories(VELTRA_ARTEFACTS);
    EXPECT_TRUE(Window.grab().save(QString::fromStdString(std::string(VELTRA_ARTEFACTS) + "/" + Name)));
}

}  // namespace

TEST(MainWindowGui, StartOnASimulatedInstrumentRunsToTheEnd) {
    tVirtualClock clock;  // the run's pauses pass at once; the window's timers keep real time
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    auto veltra = bus.AddInstrument();
    bus.Plug(veltra);
    // The driver layer is pointed at the simulated bus before the window is made.
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    tTempDir dir;

    tMainWindow window;
    // The temporary folder serves as both folder arguments, so the log and anything else written
    // lands there.
    window.Form().FormCreate(dir.Path.string(), dir.Path.string(), std::time(nullptr));
    // The bus's device-change callback stands in for the system's notification to the form.
    bus.OnDeviceChange = [&] { window.Form().WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED); };
    window.show();
    EXPECT_EQ(window.Label1()->text(), "Please connect your Veltra to the PC.");
    EXPECT_FALSE(window.StartButton()->isEnabled());

    // The window finds the instrument on its own timers, given up to 5000 ms of real time.
    ASSERT_TRUE(WaitFor([&] { return window.StartButton()->isEnabled(); }, 5000));
    EXPECT_EQ(window.Label1()->text(), "Veltra Connected. Please press the Start button below.");
    SaveScreenshot(window, "veltra-connected.png");

    // The click returns once the run has ended, so the labels are checked at once.
    window.StartButton()->click();
    EXPECT_EQ(window.Label1()->text(), "Please disconnect your Veltra.");
    EXPECT_FALSE(window.StartButton()->isEnabled());
    EXPECT_EQ(window.Label3()->text(), "");
    SaveScreenshot(window, "run-finished.png");

    const std::string log = ReadFileText(window.Form().LogFileName());
    // Log lines end in CR LF.
    for (const char* line :
         {"Veltra connected\r\n", "High current updated\r\n", "Process update finished\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    tFtdiEepromSettings settings;
    // The simulated chip's EEPROM is decoded to show that channel B was set to high current.
    ASSERT_TRUE(veltra->Eeprom.Decode(settings));
    EXPECT_TRUE(settings.BIsHighCurrent);

    // Unplugging now shows it at once.
    bus.Unplug(veltra);
    ASSERT_TRUE(WaitFor([&] { return window.Label1()->text() == "Veltra Disconnected."; }, 3000));
    // The callback captures the window by reference, so it is cleared before the window goes out
    // of scope.
    bus.OnDeviceChange = nullptr;
    Unload_USB_Driver_Library();
}

// Answers the program's modal boxes as an operator would: OK to every message box, Folder in the
// folder chooser.
class tModalAnswerer {
  public:
    explicit tModalAnswerer(const QString& Folder) {
        // Modal dialogs run their own event loop, in which this timer still fires and answers
        // whatever modal widget is active.
        QObject::connect(&FTimer, &QTimer::timeout, [Folder] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->button(QMessageBox::Ok)->click();
            } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                // In folder mode a dialog opened on the folder, with nothing selected, answers
                // that folder. Its view fills in the background and may select something of its
                // own meanwhile: accept only once the answer is the folder.
                if (QDir(chooser->directory()) != QDir(Folder)) chooser->setDirectory(Folder);
                const QStringList selected = chooser->selectedFiles();
                // The chooser is accepted only with exactly one selection, and only when that
                // selection is Folder.
                if (selected.size() == 1 && QDir(selected.front()) == QDir(Folder))
                    static_cast<QDialog*>(chooser)->accept();
            }
        });
        FTimer.start(20);
    }

  private:
    // The timer is destroyed with the answerer, so answers stop at the end of the test's scope.
    QTimer FTimer;
};

class DatabaseGui : public ::testing::Test {
  protected:
    tVirtualClock Clock;
    // UseClock is declared after Clock, so it is built after it and destroyed before it.
    tScopedClock UseClock{Clock};
    tSimulatedBus Bus;
    std::shared_ptr<tSimulatedInstrument> Veltra = Bus.AddInstrument();
    tTempDir Dir;
    // The window is held by pointer so it can be made after the environment and the driver are set
    // up, and destroyed before the driver is unloaded.
    std::unique_ptr<tMainWindow> Window;

    void SetUp() override {
        // The trash and the temporary folder inside the test's folder.
        qputenv("XDG_DATA_HOME", (Dir.Path / "data").c_str());
        std::filesystem::create_directories(Dir.Path / "tmp");
        qputenv("TMPDIR", (Dir.Path / "tmp").c_str());
        Bus.Plug(Veltra);
        Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
        Window = std::make_unique<tMainWindow>();
        Window->Form().FormCreate(Dir.Path.string(), Dir.Path.string(), std::time(nullptr));
        Bus.OnDeviceChange = [this] {
            Window->Form().WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED);
        };
        Window->show();
        // An ASSERT failing in SetUp fails the test without running its body.
        ASSERT_TRUE(WaitFor([&] { return Window->StartButton()->isEnabled(); }, 5000));
    }
    void TearDown() override {
        // The callback uses Window, so it goes first; the window is destroyed before the driver
        // library is unloaded.
        Bus.OnDeviceChange = nullptr;
        Window.reset();
        Unload_USB_Driver_Library();
        qunsetenv("TMPDIR");
        qunsetenv("XDG_DATA_HOME");
    }
    // The log is read from disk afresh on each call.
    std::string Log() const { return ReadFileText(Window->Form().LogFileName()); }
};

TEST_F(DatabaseGui, StartRepairsARepairableDatabase) {
    // A second instrument, never plugged in, gives the memories a repaired database must end up
    // with.
    auto healthy = Bus.AddInstrument();
    FindSimStartingState("healthy")->Apply(*healthy);
    FindSimStartingState("repairable")->Apply(*Veltra);
    // The folder chooser is answered with the test's own folder.
    tModalAnswerer operatorAnswers(QString::fromStdString(Dir.Path.string()));
    Window->StartButton()->click();
    EXPECT_EQ(Window->Label1()->text(), "Please disconnect your Veltra.");
    for (const char* line :
         {"No. of FRAM ID changes = 3\r\n", "Database FRAM uploaded\r\n", "CRC reset ok\r\n"})
        EXPECT_NE(Log().find(line), std::string::npos) << line;
    // After the repair, FRAM and the flash image match the healthy instrument's.
    EXPECT_TRUE(Veltra->Database.Fram == healthy->Database.Fram);
    EXPECT_TRUE(Veltra->Database.FlashImage() == healthy->Database.FlashImage());
}

TEST_F(DatabaseGui, DownloadFilesLeavesADatedArchiveOfTheThreeMemories) {
    FindSimStartingState("healthy")->Apply(*Veltra);
    const std::filesystem::path chosen = Dir.Path / "chosen";
    std::filesystem::create_directories(chosen);
    tModalAnswerer operatorAnswers(QString::fromStdString(chosen.string()));
    Window->DownloadButton()->click();
    SaveScreenshot(*Window, "download-finished.png");
    EXPECT_EQ(
        Window->Label1()->text(),
        "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect your Veltra.");
    std::vector<std::filesystem::path> zips;
    // The chosen folder was empty, so its only entry should be the archive.
    for (const auto& e : std::filesystem::directory_iterator(chosen)) zips.push_back(e.path());
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].extension(), ".zip");
    // The archive name begins with the PCB id and the GSN; the rest of the name varies from run to
    // run.
    EXPECT_EQ(zips[0].filename().string().rfind("VELDBFiles_BA9876543210_V7K_", 0), 0u);
    tTempDir out;
    ASSERT_TRUE(UnzipArchive(zips[0].string(), out.Path.string()));
    const auto& db = Veltra->Database;
    // The EEPROM image depends on the project version.
    const auto eeprom = db.EepromImage(Veltra->MainPic.State.Versions.Project);
    const auto flash = db.FlashImage();
    // Each file holds one memory: Settings_PIC.DAT the EEPROM, Cache_PIC.DAT the FRAM,
    // Flash_PIC.DAT the flash.
    EXPECT_EQ(ReadFileText(out / "Settings_PIC.DAT"), std::string(eeprom.begin(), eeprom.end()));
    EXPECT_EQ(ReadFileText(out / "Cache_PIC.DAT"), std::string(db.Fram.begin(), db.Fram.end()));
    EXPECT_EQ(ReadFileText(out / "Flash_PIC.DAT"), std::string(flash.begin(), flash.end()));
}

TEST(MainWindowGui, WindowIsCentredOnTheDesktop) {
    tTempDir dir;
    tMainWindow window;
    window.show();
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // Within the window frame's few pixels; a window left where it was made sits at the corner.
    EXPECT_LE((window.frameGeometry().center() - desktop.center()).manhattanLength(), 8);
}

// Texts longer than the label's three lines are shown whole, wrapped, in a smaller font; the
// window of fixed size offers only its close box.
TEST(MainWindowGui, LongTextsAreShownWholeAndTheWindowOffersNoMaximiseButton) {
    tMainWindow window;
    window.show();
    const Qt::WindowFlags flags = window.windowFlags();
    // CustomizeWindowHint switches off the default title-bar buttons, so only the hints set
    // explicitly appear.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    // Equal minimum and maximum sizes make the window's size fixed.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // A text fits when, laid out in the label's contents rectangle with its alignment and word
    // wrap, it needs no more height or width than the label has.
    auto fits = [](QLabel* Label) {
        const int wrap = Label->wordWrap() ? Qt::TextWordWrap : 0;
        const QRect needed =
            QFontMetrics(Label->font())
                .boundingRect(Label->contentsRect(), int(Label->alignment()) | wrap, Label->text());
        return needed.height() <= Label->contentsRect().height() &&
               needed.width() <= Label->contentsRect().width();
    };
    // The design size is read before any long text is set.
    const int designFont = window.Label1()->font().pixelSize();
    window.SetLabel1(
        "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect your Veltra.");
    EXPECT_TRUE(fits(window.Label1()));
    EXPECT_EQ(
        window.Label1()->text().toStdString(),
        "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect your Veltra.");
    SaveScreenshot(window, "download-done.png");
    // Five lines at the design size, with a folder's path that has no blank to break at.
    const std::string withPath =
        "Database files have been downloaded successfully and saved to /home/operator/Desktop/VELDBFiles_BA9876543210_V7K_30112026_005320.zip. Please Disconnect your Veltra.";
    window.SetLabel1(withPath);
    EXPECT_TRUE(fits(window.Label1()));
    // Only a smaller font lets this text fit.
    EXPECT_LT(window.Label1()->font().pixelSize(), designFont);
    EXPECT_EQ(window.Label1()->text().toStdString(), withPath);
    SaveScreenshot(window, "long-text.png");
    // A short text is back at the design size.
    window.SetLabel1("Please disconnect your Veltra.");
    EXPECT_EQ(window.Label1()->font().pixelSize(), designFont);
    const int statusFont = window.Label3()->font().pixelSize();
    window.SetLabel3("Processor restart...00:00:10sec, erasing the database PIC now");
    EXPECT_TRUE(fits(window.Label3()));
    // The status label shrinks too for a text longer than it can hold.
    EXPECT_LT(window.Label3()->font().pixelSize(), statusFont);
}

TEST(MainWindowGui, WithTheSimulatedInstrumentClosingTheMainWindowEndsTheProgram) {
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    auto veltra = bus.AddInstrument();
    bus.Plug(veltra);
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    tTempDir dir;
    tMainWindow window;
    window.Form().FormCreate(dir.Path.string(), dir.Path.string(), std::time(nullptr));
    tSimulatorWindow simulator(bus, veltra, (dir / "simulated-veltra"));
    window.show();
    simulator.show();
    SaveScreenshot(simulator, "simulated-veltra.png");

    bool timedOut = false;
    // The close is posted, so it happens after exec has started.
    QTimer::singleShot(0, &window, &QWidget::close);
    // If exec is still running after 5 s, it is made to return 2, which fails both checks. Closing
    // the main window must end the loop with 0 even though the simulator window is still open.
    QTimer::singleShot(5000, [&] {
        timedOut = true;
        QCoreApplication::exit(2);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    Unload_USB_Driver_Library();
}

TEST(MainWindowGui, TheSimulatorWindowShowsItsStateAndStaysOnTheScreen) {
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    auto veltra = bus.AddInstrument();
    FindSimStartingState("interrupted-main-pic-update")->Apply(*veltra);
    bus.Plug(veltra);
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    tTempDir dir;
    tMainWindow window;
    window.Form().FormCreate(dir.Path.string(), dir.Path.string(), std::time(nullptr));
    // The folder of a long home path, as the default one is.
    const std::string folder =
        dir /
        "a-rather-long-folder-name/of-a-user-with-a-deep-home/.local/share/VeltraUpdateUtility3/simulated-veltra";
    tSimulatorWindow simulator(bus, veltra, folder, "interrupted-main-pic-update");
    window.show();
    // The main window at the right edge of the screen: the simulator finds room elsewhere.
    const QRect free = window.screen()->availableGeometry();
    // The main window is placed at the right edge of the screen's free area.
    window.move(free.right() - window.frameGeometry().width(), free.top());
    simulator.ShowBeside(window);
    // Pending events are processed so the simulator's new geometry is applied before it is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(free.contains(simulator.frameGeometry()))
        << simulator.frameGeometry().x() << "," << simulator.frameGeometry().width();
    // The state text is read from the simulator window's first label.
    const QString shown = simulator.findChildren<QLabel*>().front()->text();
    EXPECT_TRUE(shown.contains("State: Interrupted main PIC update")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Main PIC signs on: no")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Update-status record: update of the main PIC in progress"))
        << shown.toStdString();
    EXPECT_EQ(simulator.findChild<QComboBox*>()->currentText(), "Interrupted main PIC update");
    SaveScreenshot(simulator, "simulated-veltra-interrupted.png");
    Unload_USB_Driver_Library();
}

TEST(CrashHook, AnErrorBeforeTheWindowExistsStillReachesTheHook) {
    tCrashReportHook hook;
    std::string seen;
    int ended = -1;
    hook.ShowStandardReport = [&](const tCrashReport& Report) {
        seen = Report.TypeName + ": " + Report.Message;
        return true;
    };
    hook.EndProgram = [&](int Code) { ended = Code; };
    // The function throws before any window exists. The hook still sees the message, EndProgram
    // gets 1, and the call returns 1.
    const int result = RunUnderCrashHook(hook, []() -> int { throw std::runtime_error("no log folder"); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(seen.find("no log folder"), std::string::npos);
    EXPECT_EQ(ended, 1);
    // Without an exception, the function's own value comes back.
    EXPECT_EQ(RunUnderCrashHook(hook, [] { return 7; }), 7);
}

TEST(SingleInstance, SecondCopyIsRefusedAndACrashedCopyDoesNotBlock) {
    tTempDir runtime;
    // The lock file lies in the test's own runtime folder.
    qputenv("XDG_RUNTIME_DIR", runtime.Path.c_str());
    {
        auto first = TakeSingleInstanceLock();
        ASSERT_NE(first, nullptr);
        // While first holds the lock, a second take returns null; once first leaves the block, the
        // lock is free again.
        EXPECT_EQ(TakeSingleInstanceLock(), nullptr);
    }
    EXPECT_NE(TakeSingleInstanceLock(), nullptr);
    // A copy that crashed leaves its lock file behind, naming a process that is gone.
    runtime.Write("VeltraUtility_3.lock",
                  "999999\nveltra-update\n" + QSysInfo::machineHostName().toStdString() + "\n");
    EXPECT_NE(TakeSingleInstanceLock(), nullptr);
}

int main(int argc, char** argv) {
    // Offscreen is used unless a platform is already set. It has to be set before QApplication is
    // built, because the platform is chosen then.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The application object exists for the whole run, since every test that makes widgets needs
    // one.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
