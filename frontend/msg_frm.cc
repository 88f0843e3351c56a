#include "frontend/msg_frm.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "frontend/consts.h"
#include "frontend/dialogs.h"
#include "frontend/report_data.h"
#include "frontend/report_frm.h"

namespace pelorin::frontend {

namespace {

bool HasReport(const ReportData* report) { return report && !report->IsEmpty(); }

}  // namespace

TMsgForm::TMsgForm(QWidget* owner, const QString& resultText, const ReportData* report, const QString& sourcePath)
    : QDialog(owner), report_(report), sourcePath_(sourcePath) {
  setWindowTitle(QLatin1String(kCaptionInformation));

  imgIcon = new QLabel(this);
  imgIcon->setGeometry(16, 16, 32, 32);
  imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

  labMsg = new QLabel(this);
  labMsg->setGeometry(56, 12, 399, 79);
  labMsg->setWordWrap(true);
  labMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  labMsg->setText(resultText + QLatin1String(kResultHint));
  // A text that names long paths gets the lines it needs: the dialog grows downwards, never narrower.
  const int extra = qMax(0, labMsg->heightForWidth(labMsg->width()) - labMsg->height());
  labMsg->resize(labMsg->width(), labMsg->height() + extra);
  setFixedSize(464, 126 + extra);

  btnShowItems = new QPushButton(QLatin1String(kShowRecoverableItems), this);
  btnShowItems->setGeometry(226, 94 + extra, 144, 26);
  btnShowItems->setVisible(HasReport(report));
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setGeometry(376, 94 + extra, 80, 26);
  (HasReport(report) ? btnShowItems : btnClose)->setDefault(true);
  connect(btnShowItems, &QPushButton::clicked, this, &TMsgForm::btnShowItemsClick);
  connect(btnClose, &QPushButton::clicked, this, &TMsgForm::btnCloseClick);
}

void TMsgForm::btnShowItemsClick() {
  if (!HasReport(report_)) {
    ShowMessage(this, QLatin1String(kCaptionError), QLatin1String(kInvalidRecoveryInformation), TMsgIcon::Error);
    return;
  }
  TReportForm form(this, *report_, sourcePath_);
  Dialogs().ExecuteModal(form);
}

void TMsgForm::btnCloseClick() { close(); }

}  // namespace pelorin::frontend
