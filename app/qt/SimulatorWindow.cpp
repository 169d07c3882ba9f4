#include "SimulatorWindow.h"

#include <algorithm>

#include <QGridLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include "Clock.h"
#include "SimStartingStates.h"
#include "TRNCommsUnit.h"
#include "UpdateStatusRecord.h"

namespace {
constexpr int SaveEveryMs = 2000;
// Database writes come page by page, thousands of them when a whole flash image is written: at
// most one save for them in this time, the timer saving the rest.
constexpr uint64_t DatabaseSaveGapMs = 1000;
// Room between the window and the one it accompanies, and between it and the screen's edge.
constexpr int Gap = 16;

// What the update-status record in the chip's user area says, in a few words.
QString RecordText(const tSimulatedInstrument& I) {
    const std::vector<uint8_t> area = I.Eeprom.UserArea();
    if (area.size() < UpdateStatusRecordSize) return "none (no user area)";
    const tCustomUserData_Readable r = DecodeUpdateStatusRecord(area.data());
    if (r.UpdateStatus == UpdateCompleted) return "last update completed";
    if (r.UpdateStatus != UpdateInProgress) return "none";
    const char* pic = r.PicThatFailed == MainPic       ? "main PIC"
                      : r.PicThatFailed == DatabasePic ? "database PIC"
                      : r.PicThatFailed == KeypadPic   ? "keypad PIC"
                                                       : "unknown PIC";
    return QString("update of the %1 in progress%2")
        .arg(pic, r.SoftwareType == WrittenByThisUtility ? "" : " (other software)");
}
}  // namespace

tSimulatorWindow::tSimulatorWindow(tSimulatedBus& Bus, std::shared_ptr<tSimulatedInstrument> Instrument,
                                   std::string StateFolder, const std::string& StartingState)
    : FBus(Bus), FInstrument(std::move(Instrument)), FStateFolder(std::move(StateFolder)) {
    setWindowTitle("Simulated Veltra");
    // The program ends with its main window; this one only accompanies it.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QGridLayout(this);
    FState = new QLabel(this);
    layout->addWidget(FState, 0, 0, 1, 2);
    auto button = [&](const char* Text, int Row, int Column, std::function<void()> Action) {
        auto* b = new QPushButton(Text, this);
        connect(b, &QPushButton::clicked, this, [this, Action] {
            Action();
            Save();
            Refresh();
        });
        layout->addWidget(b, Row, Column);
    };
    button("Plug in", 1, 0, [this] { FBus.Plug(FInstrument); });
    button("Unplug", 1, 1, [this] { FBus.Unplug(FInstrument); });
    button("Switch on", 2, 0, [this] { FInstrument->PowerOn(); });
    button("Switch off", 2, 1, [this] { FInstrument->PowerOff(); });
    FScenario = new QComboBox(this);
    for (const auto& state : SimStartingStates()) {
        FScenario->addItem(state.Label);
        if (StartingState == state.Name) {
            FScenario->setCurrentIndex(FScenario->count() - 1);
            FStateLabel = state.Label;
        }
    }
    layout->addWidget(FScenario, 3, 0);
    button("Set state", 3, 1, [this] {
        SimStartingStates()[size_t(FScenario->currentIndex())].Apply(*FInstrument);
        FStateLabel = FScenario->currentText();
    });
    // A power cut in the middle of the next programming: the PIC being programmed keeps part of
    // its new program, as after a battery that ran out.
    FSwitchOffBlock = new QSpinBox(this);
    FSwitchOffBlock->setRange(1, 65535);
    FSwitchOffBlock->setValue(100);
    button("Switch off at block", 4, 0, [this] { FInstrument->SwitchOffAtBlock(FSwitchOffBlock->value()); });
    layout->addWidget(FSwitchOffBlock, 4, 1);
    // A long folder breaks over lines rather than widening the window past the screen.
    auto* folder = new QLabel(QString("State kept in %1").arg(QString::fromStdString(FStateFolder)), this);
    folder->setWordWrap(true);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folder, 5, 0, 1, 2);
    FState->setWordWrap(true);
    setMaximumWidth(480);

    // What the utility does to the instrument is kept too, as a real instrument keeps it.
    FSaveTimer.setInterval(SaveEveryMs);
    connect(&FSaveTimer, &QTimer::timeout, this, [this] {
        Save();
        Refresh();
    });
    FSaveTimer.start();

    // A real instrument keeps its memory whatever happens to the PC: its state is saved at once when
    // the update-status record or any other part of the chip EEPROM is written, and when a PIC's
    // program is cut open by its erase or completed, so that a utility killed at any moment leaves
    // the folder as the instrument would be.
    FInstrument->SetOnLastingChange([this](tSimLastingChange Change) {
        if (Change == tSimLastingChange::Database && Clock().NowMs() - FLastSaveMs < DatabaseSaveGapMs)
            return;
        Save();
    });
    Refresh();
}

tSimulatorWindow::~tSimulatorWindow() {
    FInstrument->SetOnLastingChange(nullptr);
    Save();
}

void tSimulatorWindow::Save() {
    (void)SaveInstrument(*FInstrument, FStateFolder);
    FLastSaveMs = Clock().NowMs();
}

void tSimulatorWindow::Refresh() {
    const auto& v = FInstrument->MainPic.State.Versions;
    auto text = [](const std::array<uint8_t, 4>& x) {
        return QString("%1.%2.%3.%4").arg(x[0]).arg(x[1]).arg(x[2]).arg(x[3]);
    };
    tFtdiEepromSettings settings;
    const bool highCurrent = FInstrument->Eeprom.Decode(settings) && settings.BIsHighCurrent;
    const int armed = FInstrument->BlocksUntilSwitchOff();
    const bool signsOn = FInstrument->PoweredOn() && FInstrument->MainPic.Answering;
    const bool cutOff = !FInstrument->MainPicMemory.ProgramComplete;
    FState->setText(
        QString(
            "State: %1\n%2 %3, %4\nProject %5, main PIC %6, keypad %7, database PIC %8\nMain PIC signs on: %9\n")
            .arg(FStateLabel.isEmpty() ? QString("as kept in its folder") : FStateLabel)
            .arg(QString::fromStdString(FInstrument->SerialStem))
            .arg(FInstrument->Plugged ? "plugged in" : "unplugged")
            .arg(FInstrument->PoweredOn() ? "switched on" : "switched off")
            .arg(text(v.Project), text(v.MainPic), text(v.KeypadPic), text(v.DatabasePic))
            .arg(signsOn  ? "yes"
                 : cutOff ? "no (its programming was cut off)"
                          : "no") +
        QString("Update-status record: %1\nUSB channel B high current: %2%3")
            .arg(RecordText(*FInstrument))
            .arg(highCurrent ? "yes" : "no")
            .arg(armed > 0 ? QString("\nSwitches off after %1 more program blocks").arg(armed) : QString()));
}

void tSimulatorWindow::ShowBeside(const QWidget& Other) {
    // The frame is known only once the window is shown: it is placed after.
    show();
    adjustSize();
    const QScreen* screen = Other.screen() ? Other.screen() : QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect other = Other.frameGeometry();
    const QSize size = frameGeometry().size();
    // Right of the other window, else left of it, else below it; always inside the free area.
    QPoint at(other.right() + Gap, other.top());
    if (at.x() + size.width() > free.right()) at.setX(other.left() - Gap - size.width());
    if (at.x() < free.left()) at = QPoint(other.left(), other.bottom() + Gap);
    at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - size.width())));
    at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - size.height())));
    move(at);
}
