#include "frontend/main_frm.h"

#include <QApplication>
#include <QGridLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/output/volume_path.h"
#include "frontend/common/output_volumes.h"
#include "frontend/common/recovery_choices.h"
#include "frontend/common/run_counts_text.h"
#include "frontend/consts.h"
#include "frontend/drag_edit.h"
#include "frontend/logdlg.h"
#include "frontend/msg_frm.h"
#include "frontend/quorix.h"
#include "frontend/report_frm.h"
#include "frontend/search_frm.h"
#include "frontend/spinner.h"
#include "frontend/tulvo_info.h"
#include "frontend/tulvo_utils.h"

namespace pelorin::frontend {

namespace {

const QColor kBannerColour(255, 127, 63);
// The window's first size; it can grow from there.
constexpr QSize kFormSize(534, 349);

enum BatchColumn { colSource, colTarget, colStatus };

// The program's icon: an orange tile with a white envelope.
QIcon MakeAppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBannerColour);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    const QRectF envelope(size * 0.18, size * 0.3, size * 0.64, size * 0.42);
    painter.setBrush(Qt::white);
    painter.drawRect(envelope);
    painter.setPen(QPen(kBannerColour.darker(130), qMax(1.0, size / 20.0)));
    painter.drawLine(envelope.topLeft(), envelope.center() + QPointF(0, size * 0.04));
    painter.drawLine(envelope.topRight(), envelope.center() + QPointF(0, size * 0.04));
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A file of the installation: beside the program in a build tree, at its
// place relative to the program's folder otherwise.
QString FindInstalledFile(const QString& besideProgram, const char* installed) {
  if (QFileInfo::exists(besideProgram)) return besideProgram;
  const QDir programDirectory(QApplication::applicationDirPath());
  return QDir::cleanPath(programDirectory.filePath(QLatin1String(installed)));
}

QString FindHelpFile() {
  return FindInstalledFile(RemoveFileExt(QApplication::applicationFilePath()) + QStringLiteral(".html"),
                           PELORIN_INSTALLED_HELP_FILE);
}

QString FindReadme() {
  return FindInstalledFile(QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("README.md")),
                           PELORIN_INSTALLED_README);
}

// The header band's picture: the product name on the band colour.
QPixmap MakeBanner(const QSize& size, const QFont& baseFont) {
  QPixmap pixmap(size);
  pixmap.fill(kBannerColour);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(14, (size.height() - 40) / 2, MakeAppIcon().pixmap(40, 40));
  QFont title = baseFont;
  title.setBold(true);
  title.setPointSizeF(baseFont.pointSizeF() * 2.2);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRect(64, 6, size.width() - 70, 30), Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(kAppTitle));
  QFont subtitle = baseFont;
  subtitle.setPointSizeF(baseFont.pointSizeF() * 1.05);
  painter.setFont(subtitle);
  painter.drawText(QRect(66, 34, size.width() - 70, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Recovers damaged OST and PST files into new PST files"));
  return pixmap;
}

QLabel* LinkLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  label->setPalette(palette);
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

QPushButton* Button(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setAutoDefault(false);
  return button;
}

// Writes lines as text with CR LF after each, the last one too.
void WriteLines(const QString& fileName, const QStringList& lines) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
  QByteArray text;
  for (const QString& line : lines) text += line.toUtf8() + "\r\n";
  if (file.write(text) != text.size() || !file.flush())
    throw std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
}

bool IsEnterKey(const QKeyEvent& key) { return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter; }

// The log's line about the source: its size, or why it cannot be read.
QString SourceLogLine(const QString& source) {
  struct stat status {};
  if (::stat(QFile::encodeName(source).constData(), &status) != 0)
    return QString::fromLatin1(kLogSourceUnreadable).arg(source, QString::fromLocal8Bit(std::strerror(errno)));
  if (S_ISDIR(status.st_mode)) return QString::fromLatin1(kLogSourceUnreadable).arg(source, QLatin1String(kSourceIsFolder));
  return QString::fromLatin1(kLogFileToRecover).arg(source, FormatThousands(uint64_t(status.st_size)));
}

QStringList Utf8Paths(const std::vector<std::string>& paths) {
  QStringList list;
  for (const std::string& path : paths) list << QString::fromStdString(path);
  return list;
}

// 'a.pst', 'a_1.pst'
QString QuotedPaths(const QStringList& paths) {
  QStringList quoted;
  for (const QString& path : paths) quoted << QLatin1Char('\'') + path + QLatin1Char('\'');
  return quoted.join(QStringLiteral(", "));
}

// Clears Running and the run's visible state whichever way a run ends.
class TRunReset {
 public:
  explicit TRunReset(std::function<void()> reset) : reset_(std::move(reset)) {}
  ~TRunReset() { reset_(); }
  TRunReset(const TRunReset&) = delete;
  TRunReset& operator=(const TRunReset&) = delete;

 private:
  std::function<void()> reset_;
};

}  // namespace

void ApplyDesktopLook() {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPointSizeF(8);
  QApplication::setFont(font);
}

int32_t ProgressCallback(int32_t code, void* payload, void* context) {
  auto* form = static_cast<TMainForm*>(context);
  // The engine may ask once per byte it examines: answered without the
  // dispatch of the other codes.
  if (code == VELTRA_CB_STOP_QUERY) return form->StopRequested() ? int32_t(-1) : 0;
  return form->OnMessage(code, payload) ? int32_t(-1) : 0;
}

TMainForm::TMainForm(const QString& settingsFile, QWidget* parent)
    : QWidget(parent), settingsFile_(settingsFile) {
  resize(kFormSize);
  setMinimumSize(kFormSize);
  BuildHeader();
  pcMain = new QTabWidget(this);
  pcMain->setGeometry(4, 64, 526, 281);
  BuildRepairPage();
  BuildBatchPage();
  BuildOptionsPage();
  BuildAdvOptionsPage();
  BuildAboutPage();

  // Shared controls, owned by the window and shown on the first two pages.
  Animate = new TSpinner(this);
  Animate->move(10, 188);
  Panel2 = new QFrame(this);
  Panel2->setGeometry(12, 312, 510, 24);
  auto* gaugeLayout = new QHBoxLayout(Panel2);
  gaugeLayout->setContentsMargins(0, 0, 0, 0);
  Gauge = new QProgressBar(Panel2);
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  Gauge->setAlignment(Qt::AlignCenter);
  QFont gaugeFont = Gauge->font();
  gaugeFont.setBold(true);
  Gauge->setFont(gaugeFont);
  gaugeLayout->addWidget(Gauge);
  cmbSrcNDBType = new QComboBox(this);
  cmbDstNDBType = new QComboBox(this);
  for (QComboBox* selector : {cmbSrcNDBType, cmbDstNDBType}) {
    selector->addItems({QLatin1String(kAutoDetermined), QLatin1String(kOutlook97), QLatin1String(kOutlook2003)});
    selector->resize(112, 23);
  }
  labDatabaseFormat->setBuddy(cmbSrcNDBType);
  Label2->setBuddy(cmbDstNDBType);
  Label5->setBuddy(cmbSrcNDBType);
  Label8->setBuddy(cmbDstNDBType);

  OpenDialog.kind = TFileDialog::Kind::Open;
  SaveDialog.kind = TFileDialog::Kind::Save;
  SaveDialog.onTypeChange = [this] { SaveDialogTypeChange(); };
  SaveLogDialog = new TSaveLogDialog(this);

  connect(txtSrcFile, &QLineEdit::textChanged, this, &TMainForm::txtSrcFileChange);
  connect(txtDstFile, &QLineEdit::textChanged, this, &TMainForm::txtDstFileChange);
  connect(txtSrcFile, &TDragEdit::OnDropFile, this, &TMainForm::txtSrcFileDropFile);
  connect(btnSrcMore, &QPushButton::clicked, this, &TMainForm::btnSrcMoreClick);
  connect(btnDstMore, &QPushButton::clicked, this, &TMainForm::btnDstMoreClick);
  connect(btnSrcSearch, &QPushButton::clicked, this, &TMainForm::btnSrcSearchClick);
  connect(cmbDstNDBType, &QComboBox::currentIndexChanged, this, &TMainForm::cmbDstNDBTypeChange);
  connect(pcMain, &QTabWidget::currentChanged, this, &TMainForm::pcMainChange);
  connect(btnRepair, &QPushButton::clicked, this, &TMainForm::btnRepairClick);
  connect(btnSaveLog, &QPushButton::clicked, this, &TMainForm::btnSaveLogClick);
  connect(btnHelp, &QPushButton::clicked, this, &TMainForm::btnHelpClick);
  connect(chkSplitOversizePST, &QCheckBox::clicked, this, &TMainForm::chkSplitOversizePSTClick);
  connect(btnMoreDir, &QPushButton::clicked, this, &TMainForm::btnMoreDirClick);
  connect(btnRepairFiles, &QPushButton::clicked, this, &TMainForm::btnRepairFilesClick);
  connect(btnAddFiles, &QPushButton::clicked, this, &TMainForm::btnAddFilesClick);
  connect(btnSearchFiles, &QPushButton::clicked, this, &TMainForm::btnSearchFilesClick);
  connect(btnRemoveFiles, &QPushButton::clicked, this, &TMainForm::btnRemoveFilesClick);
  connect(btnRemoveAll, &QPushButton::clicked, this, &TMainForm::btnRemoveAllClick);
  connect(btnBatchDir, &QPushButton::clicked, this, &TMainForm::btnBatchDirClick);
  for (QObject* watched : {static_cast<QObject*>(labHomepage), static_cast<QObject*>(labEmail),
                           static_cast<QObject*>(btnRepair), static_cast<QObject*>(btnRepairFiles),
                           static_cast<QObject*>(txtPSTFileSizeLimit), static_cast<QObject*>(txtBufSize),
                           static_cast<QObject*>(FileList)}) {
    watched->installEventFilter(this);
  }

  FormCreate();
  // The search dialog lives as long as the window.
  SearchForm = new TSearchForm(this);
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::BuildHeader() {
  Panel1 = new QFrame(this);
  Panel1->setGeometry(0, 0, 534, 60);
  Panel1->setAutoFillBackground(true);
  QPalette palette = Panel1->palette();
  palette.setColor(QPalette::Window, kBannerColour);
  Panel1->setPalette(palette);
  Image1 = new QLabel(Panel1);
  Image1->setGeometry(0, 0, 534, 60);
  Image1->setPixmap(MakeBanner(Image1->size(), QApplication::font()));
}

void TMainForm::PlaceOnPage(QWidget* widget, const QRect& windowRect, unsigned anchors) {
  pagePlacements_.append({widget, windowRect, anchors});
  widget->setGeometry(windowRect);
}

QRect TMainForm::Anchored(const QRect& windowRect, unsigned anchors) const {
  const int grownX = width() - kFormSize.width(), grownY = height() - kFormSize.height();
  QRect rect = windowRect;
  if (anchors & kFollowRight) rect.translate(grownX, 0);
  if (anchors & kFollowDown) rect.translate(0, grownY);
  if (anchors & kStretchRight) rect.setWidth(rect.width() + grownX);
  if (anchors & kStretchDown) rect.setHeight(rect.height() + grownY);
  return rect;
}

void TMainForm::PlacePageControls() {
  Panel1->setGeometry(Anchored(QRect(0, 0, 534, 60), kStretchRight));
  pcMain->setGeometry(Anchored(QRect(4, 64, 526, 281), kStretchRight | kStretchDown));
  Panel2->setGeometry(Anchored(QRect(12, 312, 510, 24), kStretchRight | kFollowDown));
  // The pages' origin is known only once the page control has laid itself out.
  for (const TPlacement& placement : pagePlacements_) {
    const QPoint origin = placement.widget->parentWidget()->mapTo(this, QPoint(0, 0));
    placement.widget->setGeometry(Anchored(placement.windowRect, placement.anchors).translated(-origin));
  }
  LayoutPathBoxes();
  pcMainChange(pcMain->currentIndex());
}

void TMainForm::BuildRepairPage() {
  tsRepair = new QWidget;
  pcMain->addTab(tsRepair, QStringLiteral("&Recovery"));
  labSelSrcFile = new QLabel(tsRepair);
  PlaceOnPage(labSelSrcFile, QRect(12, 92, 180, 23));
  txtSrcFile = new TDragEdit(tsRepair);
  PlaceOnPage(txtSrcFile, QRect(196, 92, 110, 23), kStretchRight);
  btnSrcMore = Button(QStringLiteral("..."), tsRepair);
  PlaceOnPage(btnSrcMore, QRect(308, 92, 24, 23), kFollowRight);
  btnSrcSearch = Button(QString(), tsRepair);
  btnSrcSearch->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  btnSrcSearch->setToolTip(QStringLiteral("Search the source file in the computer"));
  PlaceOnPage(btnSrcSearch, QRect(334, 92, 24, 23), kFollowRight);
  labDatabaseFormat = new QLabel(QStringLiteral("&Format:"), tsRepair);
  PlaceOnPage(labDatabaseFormat, QRect(364, 92, 50, 23), kFollowRight);
  labSelDstFile = new QLabel(tsRepair);
  PlaceOnPage(labSelDstFile, QRect(12, 128, 180, 23));
  txtDstFile = new QLineEdit(tsRepair);
  PlaceOnPage(txtDstFile, QRect(196, 128, 110, 23), kStretchRight);
  btnDstMore = Button(QStringLiteral("..."), tsRepair);
  PlaceOnPage(btnDstMore, QRect(308, 128, 24, 23), kFollowRight);
  Label2 = new QLabel(QStringLiteral("&Format:"), tsRepair);
  PlaceOnPage(Label2, QRect(364, 128, 50, 23), kFollowRight);
  labSelSrcFile->setBuddy(txtSrcFile);
  labSelDstFile->setBuddy(txtDstFile);

  Label4 = new QLabel(QStringLiteral("Recovery process log:"), tsRepair);
  PlaceOnPage(Label4, QRect(66, 160, 150, 18));
  chkListOnly = new QCheckBox(QLatin1String(kListOnly), tsRepair);
  chkListOnly->setToolTip(QLatin1String(kListOnlyHint));
  PlaceOnPage(chkListOnly, QRect(220, 159, 188, 20));
  txtRepairLog = new QPlainTextEdit(tsRepair);
  txtRepairLog->setReadOnly(true);
  txtRepairLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  PlaceOnPage(txtRepairLog, QRect(66, 180, 342, 124), kStretchRight | kStretchDown);
  RunLog = std::make_unique<TRunLog>(txtRepairLog);
  btnRepair = Button(QLatin1String(kStartRecover), tsRepair);
  btnRepair->setDefault(true);
  btnRepair->setEnabled(false);
  PlaceOnPage(btnRepair, QRect(416, 180, 104, 26), kFollowRight);
  btnSaveLog = Button(QStringLiteral("Save &Log"), tsRepair);
  PlaceOnPage(btnSaveLog, QRect(416, 212, 104, 26), kFollowRight);
  btnHelp = Button(QStringLiteral("&Help"), tsRepair);
  PlaceOnPage(btnHelp, QRect(416, 244, 104, 26), kFollowRight);
}

void TMainForm::BuildBatchPage() {
  tsBatch = new QWidget;
  pcMain->addTab(tsBatch, QStringLiteral("&Batch Recovery"));
  Label5 = new QLabel(QStringLiteral("&Source File Format:"), tsBatch);
  PlaceOnPage(Label5, QRect(10, 92, 108, 23));
  Label8 = new QLabel(QStringLiteral("&Target File Format:"), tsBatch);
  PlaceOnPage(Label8, QRect(237, 92, 102, 23));
  Label9 = new QLabel(QStringLiteral("List of files to be recovered:"), tsBatch);
  PlaceOnPage(Label9, QRect(62, 122, 250, 18));
  FileList = new QTreeWidget(tsBatch);
  FileList->setRootIsDecorated(false);
  FileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FileList->setHeaderLabels(
      {QStringLiteral("Source File Name"), QStringLiteral("Target File Name"), QStringLiteral("Recovery Status")});
  FileList->setColumnWidth(colSource, 135);
  FileList->setColumnWidth(colTarget, 135);
  FileList->setColumnWidth(colStatus, 95);
  FileList->header()->setStretchLastSection(false);
  PlaceOnPage(FileList, QRect(62, 142, 368, 130), kStretchRight | kStretchDown);
  btnRepairFiles = Button(QLatin1String(kStartRecover), tsBatch);
  btnAddFiles = Button(QStringLiteral("&Add Files"), tsBatch);
  btnSearchFiles = Button(QStringLiteral("&Search Files"), tsBatch);
  btnRemoveFiles = Button(QStringLiteral("&Remove Files"), tsBatch);
  btnRemoveAll = Button(QStringLiteral("R&emove All"), tsBatch);
  int top = 142;
  for (QPushButton* button : {btnRepairFiles, btnAddFiles, btnSearchFiles, btnRemoveFiles, btnRemoveAll}) {
    PlaceOnPage(button, QRect(436, top, 88, 26), kFollowRight);
    top += 32;
  }
  labBatchDir = new QLabel(QLatin1String(kBatchDirCaption), tsBatch);
  PlaceOnPage(labBatchDir, QRect(62, 280, 84, 23), kFollowDown);
  txtBatchDir = new QLineEdit(tsBatch);
  txtBatchDir->setPlaceholderText(QLatin1String(kBatchDirBeside));
  labBatchDir->setBuddy(txtBatchDir);
  PlaceOnPage(txtBatchDir, QRect(146, 280, 258, 23), kStretchRight | kFollowDown);
  btnBatchDir = Button(QStringLiteral("..."), tsBatch);
  PlaceOnPage(btnBatchDir, QRect(406, 280, 24, 23), kFollowRight | kFollowDown);
}

void TMainForm::BuildOptionsPage() {
  tsOptions = new QWidget;
  pcMain->addTab(tsOptions, QStringLiteral("&Options"));
  auto* layout = new QVBoxLayout(tsOptions);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);
  auto* splitRow = new QHBoxLayout;
  chkSplitOversizePST = new QCheckBox(QStringLiteral("Split output PST file when it is larger than "), tsOptions);
  udPSTFileSizeLimit = new TSpinEdit(tsOptions);
  udPSTFileSizeLimit->setRange(1, 32767);
  udPSTFileSizeLimit->setValue(1000);
  udPSTFileSizeLimit->setWrapping(false);
  udPSTFileSizeLimit->setFixedWidth(70);
  txtPSTFileSizeLimit = udPSTFileSizeLimit->Edit();
  Label3 = new QLabel(QStringLiteral("MB"), tsOptions);
  splitRow->addWidget(chkSplitOversizePST);
  splitRow->addWidget(udPSTFileSizeLimit);
  splitRow->addWidget(Label3);
  splitRow->addStretch(1);
  layout->addLayout(splitRow);
  chkOpenFixed = new QCheckBox(QStringLiteral("&Open the fixed file when finished"), tsOptions);
  chkOpenFixed->setChecked(true);
  chkOpenFixed->setVisible(false);
  chkRecoverUnattchedAttach = new QCheckBox(QStringLiteral("Recover unattached &attachments"), tsOptions);
  chkHeuristicRecoverRoot = new QCheckBox(QStringLiteral("Recover &root folder heuristically"), tsOptions);
  chkFastRecovery = new QCheckBox(QStringLiteral("&Fast scan and recovery"), tsOptions);
  chkFastRecovery->setChecked(true);
  chkIgnoreZeroBlock = new QCheckBox(QStringLiteral("Ignore &zero data chunks"), tsOptions);
  chkAlwaysIPMSubtree =
      new QCheckBox(QStringLiteral("Always put recovered items under interpersonal message root folder"), tsOptions);
  chkRemoveEmptyFolder = new QCheckBox(
      QStringLiteral("Remo&ve empty folders(folders that don't contain any messages, objects and subfolders)"), tsOptions);
  for (QCheckBox* box : {chkRecoverUnattchedAttach, chkHeuristicRecoverRoot, chkFastRecovery, chkIgnoreZeroBlock,
                         chkAlwaysIPMSubtree, chkRemoveEmptyFolder}) {
    layout->addWidget(box);
  }
  layout->addStretch(1);
}

void TMainForm::BuildAdvOptionsPage() {
  tsAdvOptions = new QWidget;
  pcMain->addTab(tsAdvOptions, QStringLiteral("Advanced Options"));
  auto* layout = new QVBoxLayout(tsAdvOptions);
  layout->setContentsMargins(12, 8, 12, 10);
  GroupBox1 = new QGroupBox(QStringLiteral("Advanced Recovery"), tsAdvOptions);
  auto* groupLayout = new QVBoxLayout(GroupBox1);
  groupLayout->setSpacing(3);
  chkLevel1Recovery = new QCheckBox(QStringLiteral("Use fi&rst advanced recovery method"), GroupBox1);
  chkLevel2Recovery = new QCheckBox(QStringLiteral("Use &second advanced recovery method"), GroupBox1);
  chkLevel3Recovery = new QCheckBox(QStringLiteral("Use &third advanced recovery method"), GroupBox1);
  chkLevel4Recovery = new QCheckBox(QStringLiteral("Use f&orth advanced recovery method"), GroupBox1);
  chkLevel5Recovery = new QCheckBox(QStringLiteral("Use f&ifth advanced recovery method"), GroupBox1);
  chkKeepRepeats = new QCheckBox(
      QStringLiteral("&Keep repeats (older copies and attachments identical to items already recovered)"), GroupBox1);
  for (QCheckBox* box : {chkLevel1Recovery, chkLevel2Recovery, chkLevel3Recovery, chkLevel4Recovery, chkLevel5Recovery,
                         chkKeepRepeats})
    groupLayout->addWidget(box);
  layout->addWidget(GroupBox1);

  auto* tempRow = new QHBoxLayout;
  labTempDir = new QLabel(QStringLiteral("Directory for &temporary files:"), tsAdvOptions);
  txtTempDir = new QLineEdit(tsAdvOptions);
  labTempDir->setBuddy(txtTempDir);
  btnMoreDir = Button(QStringLiteral("..."), tsAdvOptions);
  btnMoreDir->setFixedWidth(24);
  tempRow->addWidget(labTempDir);
  tempRow->addWidget(txtTempDir, 1);
  tempRow->addWidget(btnMoreDir);
  layout->addLayout(tempRow);

  auto* bufRow = new QHBoxLayout;
  labBufSize = new QLabel(QStringLiteral("Internal Processing &Buffer Size:"), tsAdvOptions);
  udBufSize = new TSpinEdit(tsAdvOptions);
  udBufSize->setRange(1, 32767);
  udBufSize->setValue(1);
  udBufSize->setWrapping(false);
  udBufSize->setFixedWidth(70);
  txtBufSize = udBufSize->Edit();
  labBufSize->setBuddy(udBufSize);
  Label16 = new QLabel(QStringLiteral("Bytes"), tsAdvOptions);
  bufRow->addWidget(labBufSize);
  bufRow->addWidget(udBufSize);
  bufRow->addWidget(Label16);
  bufRow->addStretch(1);
  layout->addLayout(bufRow);

  auto* threadsRow = new QHBoxLayout;
  labThreads = new QLabel(QStringLiteral("&Threads to work with:"), tsAdvOptions);
  udThreads = new TSpinEdit(tsAdvOptions);
  udThreads->setRange(1, VELTRA_OPT_THREADS_MAX);
  udThreads->setValue(common::MachineThreads());
  udThreads->setWrapping(false);
  udThreads->setFixedWidth(70);
  labThreads->setBuddy(udThreads);
  threadsRow->addWidget(labThreads);
  threadsRow->addWidget(udThreads);
  threadsRow->addStretch(1);
  layout->addLayout(threadsRow);
  layout->addStretch(1);
}

void TMainForm::BuildAboutPage() {
  tsAbout = new QWidget;
  pcMain->addTab(tsAbout, QStringLiteral("&About"));
  auto* layout = new QHBoxLayout(tsAbout);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->setSpacing(20);
  imgIcon = new QLabel(tsAbout);
  imgIcon->setFixedSize(48, 48);
  layout->addWidget(imgIcon, 0, Qt::AlignTop);
  auto* text = new QGridLayout;
  text->setVerticalSpacing(8);
  labTitle = new QLabel(tsAbout);
  QFont titleFont = labTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  labTitle->setFont(titleFont);
  text->addWidget(labTitle, 0, 0, 1, 2);
  labVersion = new QLabel(tsAbout);
  text->addWidget(new QLabel(QStringLiteral("Version:"), tsAbout), 1, 0);
  text->addWidget(labVersion, 1, 1);
  labCopyright = new QLabel(tsAbout);
  labCopyright->setWordWrap(true);
  text->addWidget(labCopyright, 2, 0, 1, 2);
  labHomepage = LinkLabel(tsAbout);
  labHomepageCaption = new QLabel(QLatin1String(kHelpPageCaption), tsAbout);
  text->addWidget(labHomepageCaption, 3, 0);
  text->addWidget(labHomepage, 3, 1);
  labEmail = LinkLabel(tsAbout);
  labEmailCaption = new QLabel(QLatin1String(kSupportCaption), tsAbout);
  text->addWidget(labEmailCaption, 4, 0);
  text->addWidget(labEmail, 4, 1);
  text->setColumnStretch(1, 1);
  text->setRowStretch(5, 1);
  layout->addLayout(text, 1);
}

void TMainForm::LayoutPathBoxes() {
  // The source box starts 7 pixels after its label's text and ends at "...";
  // the output box takes the same left edge and width.
  const int labelEnd = labSelSrcFile->x() + labSelSrcFile->fontMetrics().horizontalAdvance(labSelSrcFile->text().remove(QLatin1Char('&')));
  labSelSrcFile->resize(labelEnd - labSelSrcFile->x(), labSelSrcFile->height());
  const int left = labelEnd + 7;
  txtSrcFile->setGeometry(left, txtSrcFile->y(), btnSrcMore->x() - left, txtSrcFile->height());
  txtDstFile->setGeometry(left, txtDstFile->y(), txtSrcFile->width(), txtDstFile->height());
}

void TMainForm::FormCreate() {
  helpFile_ = FindHelpFile();
  OpenDialog.filter = QLatin1String(kOpenFilter);
  SaveDialog.filter = QLatin1String(kSaveFilter);
  labSelSrcFile->setText(QLatin1String(kSelSrcFileCaption));
  labSelDstFile->setText(QLatin1String(kSelDstFileCaption));
  LayoutPathBoxes();

  const QString program = QApplication::applicationFilePath();
  labCopyright->setText(QLatin1String(kCopyright));
  SetAboutLinks(helpFile_, FindReadme());
  labTitle->setText(QLatin1String(kAppTitle));
  labVersion->setText(GetFileVersionString(program, 2));
  setWindowTitle(QLatin1String(kAppTitle) + QStringLiteral(" v") + GetFileVersionString(program, 0));

  Running = false;
  Animate->SetActive(false);
  const QIcon icon = MakeAppIcon();
  setWindowIcon(icon);
  imgIcon->setPixmap(icon.pixmap(48, 48));
  RecoveredCount = 0;

  cmbSrcNDBType->setCurrentIndex(0);
  cmbDstNDBType->setCurrentIndex(0);

  LoadSettings(Settings, settingsFile_);
  chkOpenFixed->setChecked(Settings.OpenFixed);
  chkFastRecovery->setChecked(Settings.FastRecovery);
  chkHeuristicRecoverRoot->setChecked(Settings.HeuristicRecoverRoot);
  chkRecoverUnattchedAttach->setChecked(Settings.RecoverUnattchedAttach);
  chkSplitOversizePST->setChecked(Settings.SplitOversizePST);
  chkIgnoreZeroBlock->setChecked(Settings.IgnoreZeroBlock);
  chkAlwaysIPMSubtree->setChecked(Settings.AlwaysIPMSubtree);
  chkRemoveEmptyFolder->setChecked(Settings.RemoveEmptyFolder);
  chkLevel1Recovery->setChecked(Settings.Level1Recovery);
  chkLevel2Recovery->setChecked(Settings.Level2Recovery);
  chkLevel3Recovery->setChecked(Settings.Level3Recovery);
  chkLevel4Recovery->setChecked(Settings.Level4Recovery);
  chkLevel5Recovery->setChecked(Settings.Level5Recovery);
  chkKeepRepeats->setChecked(Settings.KeepRepeats);
  udPSTFileSizeLimit->setValue(Settings.PSTFileSizeLimit);
  chkSplitOversizePSTClick();
  txtTempDir->setText(Settings.TempDir);
  udBufSize->setValue(Settings.BufSize);
  udThreads->setValue(common::ChosenThreads({.threads = Settings.Threads}));

  pcMainChange(pcMain->currentIndex());
  txtSrcFile->AcceptFiles(true);
}

void TMainForm::ProcessCommandLine(const QStringList& arguments) {
  if (arguments.isEmpty()) return;
  show();
  const QString source = FirstFileArgument(arguments);
  if (source.isEmpty() || !QFileInfo(source).isFile()) {
    ShowMessage(this, QLatin1String(kCaptionError), QString::fromLatin1(kCannotOpenFile).arg(source), TMsgIcon::Error);
    return;
  }
  txtSrcFile->setText(source);
  chkOpenFixed->setChecked(HasSwitch(arguments, QLatin1Char('O')));
  txtSrcFileChange();
  // With "E" the program ends as soon as the run's result is known, without a dialog to wait for.
  endAfterRun_ = HasSwitch(arguments, QLatin1Char('E'));
  btnRepairClick();
  if (endAfterRun_) close();
}

void TMainForm::FormDestroy() {
  Settings.OpenFixed = chkOpenFixed->isChecked();
  Settings.FastRecovery = chkFastRecovery->isChecked();
  Settings.HeuristicRecoverRoot = chkHeuristicRecoverRoot->isChecked();
  Settings.RecoverUnattchedAttach = chkRecoverUnattchedAttach->isChecked();
  Settings.SplitOversizePST = chkSplitOversizePST->isChecked();
  Settings.PSTFileSizeLimit = int16_t(udPSTFileSizeLimit->value());
  Settings.IgnoreZeroBlock = chkIgnoreZeroBlock->isChecked();
  Settings.AlwaysIPMSubtree = chkAlwaysIPMSubtree->isChecked();
  Settings.RemoveEmptyFolder = chkRemoveEmptyFolder->isChecked();
  Settings.Level1Recovery = chkLevel1Recovery->isChecked();
  Settings.Level2Recovery = chkLevel2Recovery->isChecked();
  Settings.Level3Recovery = chkLevel3Recovery->isChecked();
  Settings.Level4Recovery = chkLevel4Recovery->isChecked();
  Settings.Level5Recovery = chkLevel5Recovery->isChecked();
  Settings.KeepRepeats = chkKeepRepeats->isChecked();
  Settings.TempDir = txtTempDir->text();
  Settings.BufSize = int16_t(udBufSize->value());
  Settings.Threads = udThreads->value();
  SaveSettings(Settings, settingsFile_);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  PlacePageControls();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (SearchForm) PlacePageControls();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!Running && !inEngineCall_) {
    QWidget::closeEvent(event);
    return;
  }
  // The run is stopped at the engine's next stop point; the window closes when it has returned.
  event->ignore();
  if (closePending_) return;
  const int answer = Dialogs().MessageBox(this, QLatin1String(kCaptionConfirm), QLatin1String(kStopRunQuestion),
                                          TMsgIcon::Question, {QLatin1String(kButtonYes), QLatin1String(kButtonNo)}, 1, 1);
  if (answer != 0) return;
  closePending_ = true;
  Running = false;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == labHomepage) labHomepageClick();
    if (watched == labEmail) labEmailClick();
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == txtPSTFileSizeLimit || watched == txtBufSize) {
      // txtSizeKeyPress: control characters and digits only.
      const QString text = key->text();
      if (!text.isEmpty() && text[0].unicode() >= 32 && !(text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9'))) {
        QApplication::beep();
        return true;
      }
    }
    if (watched == FileList && key->key() == Qt::Key_Delete) {
      FileListKeyDown(key->key(), key->modifiers());
      return true;
    }
    // A focused start button would take Enter as a click, and so as Stop during a run.
    if ((watched == btnRepair || watched == btnRepairFiles) && IsEnterKey(*key)) {
      EnterPressed();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (IsEnterKey(*event))
    EnterPressed();
  else
    QWidget::keyPressEvent(event);
}

void TMainForm::EnterPressed() {
  if (Running) return;
  if (pcMain->currentWidget() == tsRepair && btnRepair->isEnabled())
    btnRepair->click();
  else if (pcMain->currentWidget() == tsBatch)
    btnRepairFiles->click();
}

// ---- path boxes and dialogs

void TMainForm::UpdateRepairEnabled() {
  btnRepair->setEnabled(!txtSrcFile->text().trimmed().isEmpty() && !txtDstFile->text().trimmed().isEmpty());
}

void TMainForm::txtSrcFileChange() {
  // The output box follows the source for as long as it holds the name
  // derived last (or nothing): a name the user typed or chose stays.
  const QString output = txtDstFile->text();
  if (output.isEmpty() || output == derivedOutput_) {
    derivedOutput_ = txtSrcFile->text().isEmpty() ? QString() : MakeRecoveredName(txtSrcFile->text());
    txtDstFile->setText(derivedOutput_);
  }
  UpdateRepairEnabled();
}

void TMainForm::txtDstFileChange() { UpdateRepairEnabled(); }

void TMainForm::txtSrcFileDropFile(const QString& file) { txtSrcFile->setText(file); }

void TMainForm::btnSrcMoreClick() {
  OpenDialog.initialDir = Settings.OpenDirectory;
  OpenDialog.filterIndex = Settings.OpenFilterIndex;
  OpenDialog.allowMultiSelect = false;
  if (!Dialogs().ExecuteFileDialog(this, OpenDialog) || OpenDialog.files.isEmpty()) return;
  const QString file = OpenDialog.files.first();
  Settings.OpenDirectory = IncludeTrailingDelimiter(QFileInfo(file).absolutePath());
  Settings.OpenFilterIndex = OpenDialog.filterIndex;
  txtSrcFile->setText(file);
}

void TMainForm::btnDstMoreClick() {
  SaveDialog.fileName.clear();
  SaveDialog.filterIndex = Settings.SaveFilterIndex;
  SaveDialogTypeChange();
  if (!Dialogs().ExecuteFileDialog(this, SaveDialog) || SaveDialog.files.isEmpty()) return;
  Settings.SaveFilterIndex = SaveDialog.filterIndex;
  txtDstFile->setText(SaveDialog.files.first());
}

void TMainForm::SaveDialogTypeChange() {
  const QString ext = GetFilterExt(SaveDialog.filter, SaveDialog.filterIndex);
  SaveDialog.defaultExt = ext == QLatin1String("*") ? QString() : ext;
}

void TMainForm::btnSrcSearchClick() {
  SearchForm->SetMultiSelect(false);
  SearchForm->ResultFlag = 0;
  Dialogs().ExecuteModal(*SearchForm);
  const QStringList chosen = SearchForm->SelectedPaths();
  if (SearchForm->ResultFlag == 1 && !chosen.isEmpty()) txtSrcFile->setText(chosen.first());
}

void TMainForm::cmbDstNDBTypeChange(int index) {
  if (index == 2)
    ShowMessage(this, QLatin1String(kCaptionWarning), QLatin1String(kOutlook2003Warning), TMsgIcon::Warning);
}

void TMainForm::pcMainChange(int index) {
  const bool shared = index == 0 || index == 1;
  for (QWidget* widget : {static_cast<QWidget*>(Animate), static_cast<QWidget*>(Panel2),
                          static_cast<QWidget*>(cmbSrcNDBType), static_cast<QWidget*>(cmbDstNDBType)}) {
    widget->setVisible(shared);
    widget->raise();
  }
  if (index == 0) {
    // Beside the two "&Format:" labels, which follow the window's right edge.
    const int grown = width() - kFormSize.width();
    Animate->move(Animate->x(), 188);
    cmbSrcNDBType->move(416 + grown, 92);
    cmbDstNDBType->move(416 + grown, 128);
  } else if (index == 1) {
    Animate->move(Animate->x(), 126);
    cmbSrcNDBType->move(119, 92);
    cmbDstNDBType->move(340, 92);
  }
}

void TMainForm::btnHelpClick() { OpenOrTell(this, QUrl::fromLocalFile(helpFile_)); }

void TMainForm::labHomepageClick() { OpenOrTell(this, HomepageLink); }

void TMainForm::labEmailClick() { OpenOrTell(this, SupportLink); }

void TMainForm::SetAboutLinks(const QString& helpFile, const QString& readme) {
  HomepageLink = QFileInfo::exists(helpFile) ? QUrl::fromLocalFile(helpFile) : QUrl();
  SupportLink = QFileInfo::exists(readme) ? QUrl::fromLocalFile(readme) : QUrl();
  SupportLink.setFragment(SupportLink.isEmpty() ? QString() : QLatin1String(kReportingProblemsSection));
  labHomepage->setText(QFileInfo(helpFile).fileName());
  labHomepage->setToolTip(QDir::toNativeSeparators(helpFile));
  labEmail->setText(QLatin1String(kSupportLinkText));
  for (QLabel* label : {labHomepage, labHomepageCaption}) label->setVisible(!HomepageLink.isEmpty());
  for (QLabel* label : {labEmail, labEmailCaption}) label->setVisible(!SupportLink.isEmpty());
}

// ---- option pages

void TMainForm::chkSplitOversizePSTClick() {
  const bool on = chkSplitOversizePST->isChecked();
  udPSTFileSizeLimit->setEnabled(on);
  txtPSTFileSizeLimit->setEnabled(on);
}

void TMainForm::btnMoreDirClick() {
  const QString chosen = Dialogs().BrowseDirectory(this, QLatin1String(kSelectTempDir), txtTempDir->text());
  if (!chosen.isEmpty()) txtTempDir->setText(chosen);
}

uint32_t TMainForm::GetRecoveryOptions() const {
  common::TRecoveryChoices choices;
  choices.fastScan = chkFastRecovery->isChecked();
  choices.heuristicRoot = chkHeuristicRecoverRoot->isChecked();
  choices.unattachedAttachments = chkRecoverUnattchedAttach->isChecked();
  choices.splitOutput = chkSplitOversizePST->isChecked();
  choices.ignoreZeroBlocks = chkIgnoreZeroBlock->isChecked();
  choices.underIpmSubtree = chkAlwaysIPMSubtree->isChecked();
  choices.removeEmptyFolders = chkRemoveEmptyFolder->isChecked();
  choices.keepRepeats = chkKeepRepeats->isChecked();
  const QCheckBox* const methods[] = {chkLevel1Recovery, chkLevel2Recovery, chkLevel3Recovery, chkLevel4Recovery,
                                      chkLevel5Recovery};
  for (size_t i = 0; i < choices.advancedMethods.size(); ++i) choices.advancedMethods[i] = methods[i]->isChecked();
  choices.sourceFormat = uint8_t(cmbSrcNDBType->currentIndex());
  choices.outputFormat = uint8_t(cmbDstNDBType->currentIndex());
  return common::PackOptionWord(choices);
}

// ---- runs

void TMainForm::AppendLog(const QString& line) {
  RunLog->Append(line);
  RunLog->Flush();
}

QStringList TMainForm::LogLines() { return RunLog->Lines(); }

void TMainForm::PumpEvents() {
  RunLog->Flush();
  QApplication::processEvents();
  pumpClock_.restart();
}

bool TMainForm::CallEngine(const QString& sourcePath, const QString& outputPath, uint32_t options) {
  const int32_t sizeLimit = udPSTFileSizeLimit->value();
  const QByteArray source = sourcePath.toUtf8();
  const QByteArray output = outputPath.toUtf8();
  inEngineCall_ = true;
  RecoveredCount = 0;
  runErrors_.clear();
  runMessages_.clear();
  progressBeforeEnd_ = 0;
  pumpClock_.start();
  struct TCallEnd {
    TMainForm* form;
    ~TCallEnd() {
      form->RunLog->Flush();
      form->inEngineCall_ = false;
    }
  } callEnd{this};
  const uintptr_t optionSlot = uintptr_t(options) | uintptr_t(udThreads->value()) << VELTRA_OPT_THREADS_SHIFT;
  const bool succeeded = CallRecoveryEngine(source, &sizeLimit, optionSlot, output, &ProgressCallback, this) != 0;
  // The engine ends every run with 100 %; only a run that did all its work shows it.
  if (!succeeded || !Running) Gauge->setValue(progressBeforeEnd_);
  return succeeded;
}

void TMainForm::EndRun() {
  Running = false;
  keepingReport_ = false;
  btnRepair->setText(QLatin1String(kStartRecover));
  Animate->SetActive(false);
  RecoveredCount = 0;
  if (closePending_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::ShowError(const std::exception& error) {
  ShowMessage(this, QLatin1String(kCaptionError), QString::fromUtf8(error.what()), TMsgIcon::Error);
}

void TMainForm::btnRepairClick() {
  if (Running) {
    Running = false;  // the stop request, answered at the engine's next stop query
    return;
  }
  try {
    RunSingle();
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

bool TMainForm::MayWriteOutput(const QString& source, const QString& output) {
  // Refused before anything is asked: no answer could make this run safe.
  if (veltra::output::volumeWouldReplaceSource(output.toUtf8().toStdString(), source.toUtf8().toStdString())) {
    ShowMessage(this, QLatin1String(kCaptionError), QString::fromLatin1(kOutputIsSource).arg(output), TMsgIcon::Error);
    return false;
  }
  if (!QFileInfo::exists(output)) return true;
  // No is the default: Enter must not replace an earlier recovery.
  const int answer =
      Dialogs().MessageBox(this, QLatin1String(kCaptionConfirm), QString::fromLatin1(kOverwriteQuestion).arg(output),
                           TMsgIcon::Warning, {QLatin1String(kButtonYes), QLatin1String(kButtonNo)}, 1, 1);
  return answer == 0;
}

QStringList TMainForm::FailureReasons(const QString& source) const {
  QStringList reasons = runErrors_;
  for (const QString& message : runMessages_) {
    for (const QString& paragraph : message.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (!reasons.contains(paragraph)) reasons << paragraph;
    }
  }
  if (reasons.isEmpty()) {
    const QFileInfo file(source);
    reasons << QLatin1String(file.isFile() && file.size() == 0 ? kReasonEmptyFile : kReasonNothingRecovered);
  }
  return reasons;
}

QString TMainForm::RecoveredText(int32_t items, const QStringList& volumes) const {
  if (Report.IsEmpty()) return QStringLiteral("%1 items").arg(items);
  // The rows of the volumes that stand: a volume that could not be completed was removed with its messages.
  int volumeColumn = -1;
  for (int column = 0; column < Report.ColumnCount(); ++column) {
    if (Report.Caption(column) == QLatin1String("Volume")) volumeColumn = column;
  }
  int messages = volumeColumn < 0 ? Report.RowCount() : 0;
  for (int row = 0; volumeColumn >= 0 && row < Report.RowCount(); ++row) {
    if (volumes.contains(Report.DataCellText(row, volumeColumn))) ++messages;
  }
  const int folders = qMax(0, items - messages);
  return QStringLiteral("%1 %2 and %3 %4")
      .arg(messages)
      .arg(QLatin1String(messages == 1 ? "message" : "messages"))
      .arg(folders)
      .arg(QLatin1String(folders == 1 ? "folder" : "folders"));
}

void TMainForm::RunSingle() {
  Running = true;
  TRunReset reset([this] { EndRun(); });
  btnRepair->setText(QLatin1String(kStopRecover));
  RunLog->Clear();
  txtRepairLog->repaint();
  Animate->SetActive(true);
  Gauge->setValue(0);
  RecoveredCount = 0;
  RunCounts.clear();
  Report.Clear();
  const bool listOnly = chkListOnly->isChecked();

  const QString source = txtSrcFile->text();
  const QString output = txtDstFile->text();
  AppendLog(QLatin1String(kLogStart));
  AppendLog(SeparatorLine());
  // A dry run writes nothing, so an existing output stays as it is.
  if (!listOnly && !MayWriteOutput(source, output)) {
    AppendLog(QLatin1String(kLogAborted));
    return;
  }
  AppendLog(SourceLogLine(source));
  AppendLog(QString::fromLatin1(kLogOutputAs).arg(output));
  AppendLog(SeparatorLine());

  const QDateTime start = QDateTime::currentDateTime();
  keepingReport_ = true;
  std::optional<common::VolumeSnapshot> volumes;
  if (!listOnly) volumes.emplace(output.toUtf8().toStdString());
  const bool succeeded = CallEngine(source, output, GetRecoveryOptions() | (listOnly ? uint32_t(VELTRA_OPT_DRY_RUN) : 0u));
  QStringList written = volumes ? Utf8Paths(volumes->WrittenVolumes()) : QStringList();
  // A successful run wrote its output, even where the file system cannot tell it from the one before.
  if (succeeded && Running && !listOnly && written.isEmpty()) written << output;
  AppendLog(SeparatorLine());
  AppendLog(ElapsedTimeLine(start.msecsTo(QDateTime::currentDateTime())));
  AppendLog(SeparatorLine());
  AppendLog(QLatin1String(kLogCompletes));
  AppendLog(SeparatorLine());
  Animate->SetActive(false);

  const bool stopped = !Running;
  QString result;
  QStringList reasons;
  if (stopped) {
    result = QLatin1String(kResultUserAborts);
    if (written.isEmpty())
      result += QLatin1String(kResultNothingWritten);
    else
      result += QString::fromLatin1(written.size() > 1 ? kResultStoppedHoldAll : kResultStoppedHolds)
                    .arg(QuotedPaths(written), RecoveredText(RecoveredCount, written));
  } else if (succeeded) {
    result = QString::fromLatin1(kResultSuccess).arg(RecoveredText(RecoveredCount, written), source, QuotedPaths(written));
  } else {
    result = QString::fromLatin1(kResultFailure).arg(source);
    reasons = FailureReasons(source);
  }
  AppendLog(result);
  // The engine's own reasons are in the log already.
  if (runErrors_.isEmpty() && runMessages_.isEmpty())
    for (const QString& reason : reasons) AppendLog(reason);
  const QString counts = QString::fromStdString(common::RunCountsSentence(RunCounts.toStdString()));
  if (!counts.isEmpty()) AppendLog(counts);

  // The window is idle again before the result is shown.
  const bool showResult = !closePending_ && !endAfterRun_;
  const QStringList messages = runMessages_;
  EndRun();
  if (listOnly) chkListOnly->setChecked(false);
  if (endAfterRun_) {
    // Started from the command line to end after the run: the result goes to standard output.
    std::printf("%s\n", result.toUtf8().constData());
    for (const QString& reason : reasons) std::printf("%s\n", reason.toUtf8().constData());
    std::fflush(stdout);
  }
  if (!showResult) return;
  if (!reasons.isEmpty()) {
    ShowMessage(this, QLatin1String(kCaptionError), result + QStringLiteral("\n\n") + reasons.join(QLatin1Char('\n')),
                TMsgIcon::Error);
    return;
  }
  for (const QString& message : messages)
    ShowMessage(this, QLatin1String(kCaptionInformation), message, TMsgIcon::Information);
  if (!stopped && listOnly) {
    TReportForm form(this, Report, source);
    Dialogs().ExecuteModal(form);
  } else if (!stopped) {
    TMsgForm form(this, result, &Report, source);
    Dialogs().ExecuteModal(form);
  } else {
    ShowMessage(this, QLatin1String(kCaptionInformation), result, TMsgIcon::Information);
  }
}

bool TMainForm::OnMessage(int32_t code, const void* payload) {
  switch (code) {
    case VELTRA_CB_PROGRESS:
      if (payload) {
        const uint8_t percent = *static_cast<const uint8_t*>(payload);
        if (percent < 100) progressBeforeEnd_ = percent;
        Gauge->setValue(percent);
      }
      PumpEvents();
      return false;
    case VELTRA_CB_LOG_LINE: {
      const QString text = QString::fromUtf8(static_cast<const char*>(payload));
      RunLog->Append(text == QLatin1String("-") ? SeparatorLine() : text);
      if (pumpClock_.hasExpired(kPumpIntervalMs)) PumpEvents();
      return false;
    }
    case VELTRA_CB_STOP_QUERY:
      return StopRequested();
    case VELTRA_CB_ERROR_TEXT: {
      const QString text = QString::fromUtf8(static_cast<const char*>(payload));
      runErrors_ << text;
      AppendLog(SeparatorLine());
      AppendLog(text);
      AppendLog(SeparatorLine());
      return false;
    }
    case VELTRA_CB_RESULT_COUNT:
      if (payload) RecoveredCount = *static_cast<const int32_t*>(payload);
      return false;
    // The report's cells come ten or more per item: stored, nothing else.
    case VELTRA_CB_REPORT_COLUMNS:
      if (payload && keepingReport_) Report.SetColumnCount(*static_cast<const int32_t*>(payload));
      return false;
    case VELTRA_CB_REPORT_CELL:
      if (payload && keepingReport_) Report.AppendCell(static_cast<const char*>(payload));
      return false;
    case VELTRA_CB_RUN_COUNTS:
      if (payload) RunCounts = QString::fromUtf8(static_cast<const char*>(payload));
      return false;
    case VELTRA_CB_FATAL_INIT:
      // The window closes once the engine call has returned.
      closePending_ = true;
      return false;
    case VELTRA_CB_MESSAGE_BOX: {
      const QString text = QString::fromUtf8(static_cast<const char*>(payload));
      // During a run the message waits for the run's end, where a failure
      // tells it together with the other reasons.
      if (inEngineCall_) {
        runMessages_ << text;
        return false;
      }
      ShowMessage(this, QLatin1String(kCaptionInformation), text, TMsgIcon::Information);
      return false;
    }
    default:
      return false;
  }
}

// ---- batch

void TMainForm::AddFileToList(const QString& path) {
  for (int row = 0; row < FileList->topLevelItemCount(); ++row) {
    // File names that differ in letter case name different files here.
    if (FileList->topLevelItem(row)->text(colSource) == path) return;
  }
  auto* item = new QTreeWidgetItem(FileList);
  item->setText(colSource, path);
  item->setText(colTarget, QString());
  item->setText(colStatus, QLatin1String(kStateNotRecovered));
}

bool TMainForm::ConfirmOverwrite(const QString& outputPath, bool& yesToAll, bool& noToAll, bool& cancel) {
  cancel = false;
  if (!QFileInfo::exists(outputPath)) return true;
  if (noToAll) return false;
  if (yesToAll) return true;
  const QStringList buttons = {QLatin1String(kButtonYes), QLatin1String(kButtonNo), QLatin1String(kButtonCancel),
                               QLatin1String(kButtonNoToAll), QLatin1String(kButtonYesToAll)};
  const int answer = Dialogs().MessageBox(
      this, QLatin1String(kCaptionConfirm), QString::fromLatin1(kOverwriteQuestion).arg(QFileInfo(outputPath).fileName()),
      TMsgIcon::Question, buttons, 0, 2);
  switch (answer) {
    case 0: return true;
    case 1: return false;
    case 3: noToAll = true; return false;
    case 4: yesToAll = true; return true;
    default: cancel = true; return false;
  }
}

void TMainForm::btnAddFilesClick() {
  OpenDialog.allowMultiSelect = true;
  OpenDialog.filterIndex = Settings.OpenFilterIndex;
  const bool accepted = Dialogs().ExecuteFileDialog(this, OpenDialog);
  OpenDialog.allowMultiSelect = false;
  if (!accepted) return;
  Settings.OpenFilterIndex = OpenDialog.filterIndex;
  for (const QString& file : OpenDialog.files) AddFileToList(file);
}

void TMainForm::btnSearchFilesClick() {
  SearchForm->SetMultiSelect(true);
  SearchForm->ResultFlag = 0;
  Dialogs().ExecuteModal(*SearchForm);
  if (SearchForm->ResultFlag != 1) return;
  for (const QString& path : SearchForm->SelectedPaths()) AddFileToList(path);
}

void TMainForm::btnRemoveFilesClick() {
  for (int row = FileList->topLevelItemCount() - 1; row >= 0; --row) {
    if (FileList->topLevelItem(row)->isSelected()) delete FileList->takeTopLevelItem(row);
  }
}

void TMainForm::btnRemoveAllClick() { FileList->clear(); }

void TMainForm::btnBatchDirClick() {
  const QString chosen = Dialogs().BrowseDirectory(this, QLatin1String(kSelectBatchDir), txtBatchDir->text());
  if (!chosen.isEmpty()) txtBatchDir->setText(chosen);
}

void TMainForm::FileListKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key != Qt::Key_Delete) return;
  if (modifiers & Qt::ShiftModifier) btnRemoveAllClick(); else btnRemoveFilesClick();
}

void TMainForm::btnRepairFilesClick() {
  if (Running) {
    Running = false;
    return;
  }
  if (FileList->topLevelItemCount() == 0) {
    ShowMessage(this, QLatin1String(kCaptionInformation), QLatin1String(kAddFilesFirst), TMsgIcon::Information);
    return;
  }
  try {
    RunBatch();
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

QString TMainForm::BatchOutput(const QString& source) const {
  const QString recovered = MakeRecoveredName(source);
  const QString folder = txtBatchDir->text().trimmed();
  return folder.isEmpty() ? recovered : QDir(folder).filePath(QFileInfo(recovered).fileName());
}

void TMainForm::SetRowState(QTreeWidgetItem* item, const char* state, const QString& detail) {
  item->setText(colStatus, QLatin1String(state));
  item->setToolTip(colStatus, detail);
}

void TMainForm::RunBatch() {
  Running = true;
  TRunReset reset([this] {
    Running = false;
    btnRepairFiles->setText(QLatin1String(kStartRecover));
    Animate->SetActive(false);
    if (closePending_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  });
  btnRepairFiles->setText(QLatin1String(kStopRecover));
  RunLog->Clear();
  Animate->SetActive(true);
  Gauge->setValue(0);
  // The rows tell of this batch only: a row it skips or does not reach is not recovered by it.
  for (int row = 0; row < FileList->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = FileList->topLevelItem(row);
    item->setText(colTarget, QString());
    SetRowState(item, kStateNotRecovered, QString());
  }
  bool yesToAll = false, noToAll = false;
  int succeeded = 0;

  for (int row = 0; row < FileList->topLevelItemCount(); ++row) {
    if (!Running || closePending_) break;
    QTreeWidgetItem* item = FileList->topLevelItem(row);
    const QString source = item->text(colSource);
    const QString output = BatchOutput(source);
    item->setText(colTarget, output);
    if (veltra::output::volumeWouldReplaceSource(output.toUtf8().toStdString(), source.toUtf8().toStdString())) {
      const QString reason = QString::fromLatin1(kOutputIsSource).arg(output);
      SetRowState(item, kStateFailed, reason);
      AppendLog(QString::fromLatin1(kBatchRowLine).arg(QLatin1String(kStateFailed), source));
      AppendLog(reason);
      continue;
    }
    bool cancel = false;
    const bool overwrite = ConfirmOverwrite(output, yesToAll, noToAll, cancel);
    if (cancel) break;
    if (!overwrite) {
      const QString reason = QString::fromLatin1(kRowSkipped).arg(output);
      item->setToolTip(colStatus, reason);
      AppendLog(QString::fromLatin1(kBatchRowLine).arg(QLatin1String(kStateNotRecovered), source));
      AppendLog(reason);
      continue;
    }
    AppendLog(SourceLogLine(source));
    AppendLog(QString::fromLatin1(kLogOutputAs).arg(output));
    AppendLog(SeparatorLine());
    // The list may change while the engine pumps events; keep to this row.
    const QPersistentModelIndex rowIndex(FileList->indexFromItem(item));
    const bool ok = CallEngine(source, output, GetRecoveryOptions());
    const char* state = ok ? kStateSuccessful : Running ? kStateFailed : kStateAborted;
    QStringList details;
    if (ok) {
      ++succeeded;
      details << QString::fromLatin1(kRowRecovered).arg(RecoveredCount).arg(output);
    } else if (Running) {
      details = FailureReasons(source);
    } else {
      details << QLatin1String(kResultUserAborts);
    }
    AppendLog(SeparatorLine());
    // Each row's end with its reasons, so that the log reads as the list of what became of each file.
    AppendLog(QString::fromLatin1(kBatchRowLine).arg(QLatin1String(state), source));
    for (const QString& detail : details) AppendLog(detail);
    AppendLog(SeparatorLine());
    QTreeWidgetItem* current = rowIndex.isValid() ? FileList->itemFromIndex(rowIndex) : nullptr;
    if (!current) continue;
    SetRowState(current, state, details.join(QLatin1Char('\n')));
    row = FileList->indexOfTopLevelItem(current);
  }
  const QString summary = QString::fromLatin1(kBatchSummary).arg(succeeded);
  AppendLog(summary);
  if (!closePending_) ShowMessage(this, QLatin1String(kCaptionInformation), summary, TMsgIcon::Information);
}

// ---- saved log

void TMainForm::btnSaveLogClick() {
  if (!SaveLogDialog->Execute()) return;
  try {
    if (SaveLogDialog->IncludeSysInfo()) {
      QStringList lines;
      lines << SeparatorLine();
      GetSystemInformation(lines);
      AddSettingInfo(lines);
      lines << LogLines();
      WriteLines(SaveLogDialog->FileName, lines);
    } else {
      WriteLines(SaveLogDialog->FileName, LogLines());
    }
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TMainForm::AddSettingInfo(QStringList& list) const {
  list << QStringLiteral("Setting Information:");
  for (const QCheckBox* box : {chkOpenFixed, chkFastRecovery, chkHeuristicRecoverRoot, chkRecoverUnattchedAttach,
                               chkSplitOversizePST})
    list << CheckBoxSettingLine(box);
  list << WithoutAccelerator(chkSplitOversizePST->text()) + QLatin1Char(' ') + QString::number(udPSTFileSizeLimit->value());
  for (const QCheckBox* box : {chkIgnoreZeroBlock, chkAlwaysIPMSubtree, chkRemoveEmptyFolder, chkLevel1Recovery,
                               chkLevel2Recovery, chkLevel3Recovery, chkLevel4Recovery, chkLevel5Recovery,
                               chkKeepRepeats})
    list << CheckBoxSettingLine(box);
  list << WithoutAccelerator(labTempDir->text()) + QLatin1Char(' ') + txtTempDir->text();
  list << WithoutAccelerator(labBufSize->text()) + QLatin1Char(' ') + QString::number(udBufSize->value());
  list << WithoutAccelerator(labThreads->text()) + QLatin1Char(' ') + QString::number(udThreads->value());
  list << SeparatorLine() << QStringLiteral("End of Setting Information") << SeparatorLine();
}

}  // namespace pelorin::frontend
