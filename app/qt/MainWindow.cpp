#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>

namespace {
// The window's design: client area and control places at 96 dots per inch.
constexpr int DesignDpi = 96;
constexpr int ClientWidth = 361, ClientHeight = 222;
const QColor White(255, 255, 255), Red(255, 0, 0);
constexpr int Label1FontPixels = 16, Label3FontPixels = 11;

QMessageBox::Icon IconOf(tMessageKind Kind) {
    switch (Kind) {
        case tMessageKind::Error:
            return QMessageBox::Critical;
        case tMessageKind::Confirm:
            return QMessageBox::Question;
        case tMessageKind::Information:
            return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

tMainWindow::tMainWindow(QWidget* Parent) : QWidget(Parent) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && int(screen->logicalDotsPerInch()) != DesignDpi)
        Scale = screen->logicalDotsPerInch() / DesignDpi;
    setWindowTitle("Veltra Utility 3");
    // A fixed single border with the close box alone: a window of fixed size has no use for a
    // maximise or minimise button, which window managers add unless told the buttons one by one.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(int(ClientWidth * Scale), int(ClientHeight * Scale));
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(160, 160, 160));  // the button-shadow grey
    setPalette(background);
    setAutoFillBackground(true);

    FLabel1 = NewLabel(20, 8, 327, 60, Label1FontPixels, White);
    FLabel1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    FLabel1->setWordWrap(true);
    FLabel2 = NewLabel(20, 79, 327, 19, 13, Red);
    FLabel2->setAlignment(Qt::AlignCenter);
    FLabel2->setText("DO NOT DISCONNECT");
    FLabel2->hide();
    FProgress = new QProgressBar(this);
    FProgress->setGeometry(int(18 * Scale), int(102 * Scale), int(327 * Scale), int(18 * Scale));
    FProgress->setRange(0, 100);
    FProgress->setTextVisible(false);
    FLabel3 = NewLabel(18, 126, 327, 19, Label3FontPixels, White);

    FStartButton = new QPushButton("Start", this);
    FStartButton->setGeometry(int(104 * Scale), int(153 * Scale), int(150 * Scale), int(30 * Scale));
    QFont bold = FStartButton->font();
    bold.setBold(true);
    FStartButton->setFont(bold);
    FDownloadButton = new QPushButton("Download Files", this);
    FDownloadButton->setGeometry(int(8 * Scale), int(189 * Scale), int(100 * Scale), int(25 * Scale));
    for (QPushButton* b : {FStartButton, FDownloadButton}) b->setCursor(Qt::PointingHandCursor);
    connect(FStartButton, &QPushButton::clicked, this, [this] { FForm.AdvGlowButton2Click(); });
    connect(FDownloadButton, &QPushButton::clicked, this, [this] { FForm.AdvGlowButton1Click(); });

    // Centred on the desktop, clear of panels and docks.
    if (screen) move(screen->availableGeometry().center() - rect().center());

    FPollTimer.setSingleShot(true);
    connect(&FPollTimer, &QTimer::timeout, this, [this] { FForm.Timer1Timer(); });
}

QLabel* tMainWindow::NewLabel(int Left, int Top, int Width, int Height, int FontPixels,
                              const QColor& Colour) {
    auto* label = new QLabel(this);
    label->setGeometry(int(Left * Scale), int(Top * Scale), int(Width * Scale), int(Height * Scale));
    QFont font("Arial");
    font.setPixelSize(int(FontPixels * Scale));
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Colour);
    label->setPalette(p);
    return label;
}

void tMainWindow::FitText(QLabel* Label, const QString& Text, int FontPixels) {
    // A text that does not fit the label at its design size is shown whole in a smaller font, its
    // lines wrapped at the label's width when the label wraps, rather than cut off.
    constexpr int SmallestFontPixels = 9;
    QFont font = Label->font();
    int pixels = int(FontPixels * Scale);
    for (;; --pixels) {
        font.setPixelSize(pixels);
        const QRect room = Label->contentsRect();
        const QRect needed = QFontMetrics(font).boundingRect(
            room, int(Label->alignment()) | (Label->wordWrap() ? Qt::TextWordWrap : 0), Text);
        if (pixels <= int(SmallestFontPixels * Scale) ||
            (needed.height() <= room.height() && needed.width() <= room.width()))
            break;
    }
    Label->setFont(font);
    Label->setText(Text);
}

void tMainWindow::SetLabel1(const std::string& Text) {
    // The window's texts break their lines with CR LF.
    FitText(FLabel1, QString::fromStdString(Text).remove('\r'), Label1FontPixels);
}
void tMainWindow::SetLabel2Visible(bool Visible) {
    FLabel2->setVisible(Visible);
}
void tMainWindow::SetLabel3(const std::string& Text) {
    FitText(FLabel3, QString::fromStdString(Text), Label3FontPixels);
}
void tMainWindow::SetProgress(int Percent) {
    FProgress->setValue(Percent);
}

void tMainWindow::SetButtonsEnabled(bool Enabled) {
    FStartButton->setEnabled(Enabled);
    FDownloadButton->setEnabled(Enabled);
}

void tMainWindow::SetBusyCursor(bool Busy) {
    if (Busy == FBusyCursor) return;
    FBusyCursor = Busy;
    if (Busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void tMainWindow::ProcessMessages() {
    QCoreApplication::processEvents();
}

tMessageAnswer tMainWindow::MessageBox(tMessageKind Kind, const std::string& Text, tMessageButtons Buttons) {
    const auto buttons =
        Buttons == tMessageButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
    QMessageBox box(IconOf(Kind), MessageTitle(Kind), QString::fromStdString(Text), buttons, this);
    // A question that leads to a long operation is not answered by a stray Enter.
    if (Buttons == tMessageButtons::OkCancel && Kind == tMessageKind::Confirm)
        box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok ? tMessageAnswer::Ok : tMessageAnswer::Cancel;
}

void tMainWindow::DismissMessageBoxes(const std::string& Title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->windowTitle() == QString::fromStdString(Title))
            box->done(QMessageBox::Cancel);
    }
}

std::string tMainWindow::ChooseFolder(const std::string& Caption, const std::string& StartFolder) {
    return QFileDialog::getExistingDirectory(this, QString::fromStdString(Caption),
                                             QString::fromStdString(StartFolder))
        .toStdString();
}

void tMainWindow::StartPollTimer(int Ms) {
    FPollTimer.start(Ms);
}
void tMainWindow::StopPollTimer() {
    FPollTimer.stop();
}

void tMainWindow::PostDeviceAdded() {
    QMetaObject::invokeMethod(
        this, [this] { FForm.WMDeviceAdded(); }, Qt::QueuedConnection);
}

void tMainWindow::PostDeviceRemoved() {
    QMetaObject::invokeMethod(
        this, [this] { FForm.WMDeviceRemoved(); }, Qt::QueuedConnection);
}

void tMainWindow::CloseWindow() {
    FClosing = true;
    // Queued, so that an error still on its way out of the handler is reported first.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void tMainWindow::closeEvent(QCloseEvent* Event) {
    // Closed in the middle of an operation, the window goes once the operation has returned.
    // ProcessBusy alone does not tell: a second instrument's arrival clears it during a run, and a
    // finished download leaves it set until the instrument is plugged in again.
    if (!FClosing && FForm.OperationInProgress()) {
        FForm.RequestClose();
        Event->ignore();
        return;
    }
    Event->accept();
}
