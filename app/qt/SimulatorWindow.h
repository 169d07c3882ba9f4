// "Simulated Veltra": the control window of the simulated instrument. Plug it in or out, switch it
// on or off, cut its power during the next programming, and choose the state it is in; its state
// is kept in a folder between starts. It shows the state it was put into, whether the main PIC
// signs on and what the update-status record holds, and keeps itself on the screen.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "SimInstrumentStore.h"
#include "SimulatedBus.h"

class tSimulatorWindow : public QWidget {
    Q_OBJECT
  public:
    // StartingState: the --simulate-state name the instrument was put into; empty when it kept the
    // state of its folder.
    tSimulatorWindow(tSimulatedBus& Bus, std::shared_ptr<tSimulatedInstrument> Instrument,
                     std::string StateFolder, const std::string& StartingState = "");
    ~tSimulatorWindow() override;

    void Save();
    const std::string& StateFolder() const { return FStateFolder; }
    // Shows the window beside Other, or where there is room, inside the screen's free area.
    void ShowBeside(const QWidget& Other);

  private:
    void Refresh();

    tSimulatedBus& FBus;
    std::shared_ptr<tSimulatedInstrument> FInstrument;
    std::string FStateFolder;
    QLabel* FState;
    QComboBox* FScenario;
    QString FStateLabel;  // the state the instrument was put into, as the list names it
    QSpinBox* FSwitchOffBlock;
    QTimer FSaveTimer;
    uint64_t FLastSaveMs = 0;
};
