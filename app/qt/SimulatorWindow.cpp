#include "SimulatorWindow.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSpinBox>

#include "Clock.h"
#include "SimStartingStates.h"

namespace {
constexpr int SaveEveryMs = 2000;
// Database writes come page by page, thousands of them when a whole flash image is written: at
// most one save for them in this time, the timer saving the rest.
constexpr uint64_t DatabaseSaveGapMs = 1000;
}  // namespace

tSimulatorWindow::tSimulatorWindow(tSimulatedBus& Bus, std::shared_ptr<tSimulatedInstrument> Instrument,
                                   std::string StateFolder)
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
    for (const auto& state : SimStartingStates()) FScenario->addItem(state.Label);
    layout->addWidget(FScenario, 3, 0);
    button("Set state", 3, 1, [this] { SimStartingStates()[size_t(FScenario->currentIndex())].Apply(*FInstrument); });
    // A power cut in the middle of the next programming: the PIC being programmed keeps part of
    // its new program, as after a battery that ran out.
    FSwitchOffBlock = new QSpinBox(this);
    FSwitchOffBlock->setRange(1, 65535);
    FSwitchOffBlock->setValue(100);
    button("Switch off at block", 4, 0, [this] { FInstrument->SwitchOffAtBlock(FSwitchOffBlock->value()); });
    layout->addWidget(FSwitchOffBlock, 4, 1);
    layout->addWidget(new QLabel(QString("State kept in %1").arg(QString::fromStdString(FStateFolder)), this), 5, 0, 1, 2);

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
        if (Change == tSimLastingChange::Database && Clock().NowMs() - FLastSaveMs < DatabaseSaveGapMs) return;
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
    FState->setText(QString("%1 %2, %3\nProject %4, main PIC %5, keypad %6, database PIC %7\nUSB channel B high current: %8%9")
                        .arg(QString::fromStdString(FInstrument->SerialStem))
                        .arg(FInstrument->Plugged ? "plugged in" : "unplugged")
                        .arg(FInstrument->PoweredOn() ? "switched on" : "switched off")
                        .arg(text(v.Project), text(v.MainPic), text(v.KeypadPic), text(v.DatabasePic))
                        .arg(highCurrent ? "yes" : "no")
                        .arg(armed > 0 ? QString("\nSwitches off after %1 more program blocks").arg(armed) : QString()));
}
