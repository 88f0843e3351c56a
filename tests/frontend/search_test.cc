// The search dialog over a temporary folder tree: name, subfolders, size,
// date and attribute criteria, the end and cancel messages, closing during a
// search, and handing the chosen rows to the main window.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>

#include "frontend/search_frm.h"
#include "tests/frontend/test_dialogs.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

QDateTime At(int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(12, 0)); }

// root/a.ost 100 bytes, modified 2020; root/b.OST 5000 bytes, modified 2024;
// root/notes.txt; root/sub/c.ost 300 bytes read-only, modified 2022 and
// accessed 2019; root/sub/.hidden.ost 10 bytes.
struct TTree {
  QTemporaryDir dir;
  QString root = dir.path();
  TTree() {
    Make(QStringLiteral("a.ost"), 100, At(2020, 5, 1), At(2020, 5, 1));
    Make(QStringLiteral("b.OST"), 5000, At(2024, 6, 1), At(2024, 6, 1));
    Make(QStringLiteral("notes.txt"), 50, At(2024, 6, 1), At(2024, 6, 1));
    QDir(root).mkdir(QStringLiteral("sub"));
    Make(QStringLiteral("sub/c.ost"), 300, At(2019, 3, 1), At(2022, 2, 1));
    Make(QStringLiteral("sub/.hidden.ost"), 10, At(2024, 6, 1), At(2024, 6, 1));
    ::chmod(QFile::encodeName(root + QStringLiteral("/sub/c.ost")).constData(), 0444);
  }
  void Make(const QString& name, int size, const QDateTime& accessed, const QDateTime& modified) {
    const QString path = root + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, 'o'));
    file.close();
    const struct timespec times[2] = {{accessed.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
  }
};

void SetBound(QDateEdit* date, QTimeEdit* time, const QDateTime& value) {
  date->setDate(value.date());
  time->setTime(value.time());
}

QStringList Found(const TSearchForm& form) {
  QStringList names;
  for (int row = 0; row < form.fl->topLevelItemCount(); ++row) names << form.fl->topLevelItem(row)->text(0);
  names.sort();
  return names;
}

// A search form looking into the tree, every criterion off.
struct TSearchFixture {
  TFakeDialogs dialogs;
  TTree tree;
  TSearchForm form;
  TSearchFixture() {
    form.cmbDirectory->setEditText(tree.root);
    form.SetMultiSelect(true);
  }
};

}  // namespace

class SearchTest : public QObject {
  Q_OBJECT
 private slots:
  void Defaults() {
    TFakeDialogs dialogs;
    TSearchForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Search for source OST files to be recovered"));
    QCOMPARE(form.cmbDirectory->itemText(0), QStringLiteral("Local Harddrives (%1)").arg(form.LocalDrives));
    QCOMPARE(form.LocalDrives, GetLocalHardDrives());
    QCOMPARE(form.cmbFileName->currentText(), QStringLiteral("Offline and personal folder files (*.ost;*.pst)"));
    QVERIFY(form.RecurseSubDirs->isChecked());
    QVERIFY(form.Button1->isEnabled());
    QVERIFY(!form.Button2->isEnabled());
    QVERIFY(!form.MinC->isEnabled());
    QVERIFY(!form.txtMinSize->isEnabled());
    QVERIFY(!form.AttrBox->isEnabled());
    QCOMPARE(form.MinC->date(), QDate(1998, 9, 11));
    QCOMPARE(form.MaxMT->time(), QTime(10, 21, 3));
    QCOMPARE(form.StatusPanel0->text(), QStringLiteral("0 file(s) found"));
    QStringList columns;
    for (int column = 0; column < form.fl->columnCount(); ++column) columns << form.fl->headerItem()->text(column);
    QCOMPARE(columns, QStringList({"Name", "Directory", "Size(bytes)", "Created", "Last Accessed", "Last Modified"}));
    form.cbCreated->click();
    QVERIFY(form.MinC->isEnabled() && form.MaxCT->isEnabled());
    QVERIFY(!form.MinA->isEnabled());
  }

  void ByNameAndSubfolders() {
    TSearchFixture fixture;
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({".hidden.ost", "a.ost", "b.OST", "c.ost"}));
    QCOMPARE(fixture.form.StatusPanel0->text(), QStringLiteral("4 file(s) found"));
    QCOMPARE(fixture.dialogs.Texts(), QStringList({"Search is completed. 4 file(s) found."}));
    QVERIFY(fixture.form.Button1->isEnabled());
    QVERIFY(!fixture.form.Button2->isEnabled());
    QVERIFY(!fixture.form.Searching);
    const QTreeWidgetItem* row = fixture.form.fl->findItems(QStringLiteral("c.ost"), Qt::MatchExactly).value(0);
    QVERIFY(row);
    QCOMPARE(row->text(1), fixture.tree.root + QStringLiteral("/sub/"));
    QCOMPARE(row->text(2), QStringLiteral("300"));
    QCOMPARE(row->text(5), QLocale().toString(At(2022, 2, 1), QLocale::ShortFormat));

    fixture.form.RecurseSubDirs->setChecked(false);
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({"a.ost", "b.OST"}));
  }

  // Offline and personal folder files are both recovered, so both are found, together or each alone.
  void ByKindOfStore() {
    TSearchFixture fixture;
    fixture.tree.Make(QStringLiteral("d.pst"), 20, At(2024, 6, 1), At(2024, 6, 1));
    QCOMPARE(fixture.form.cmbFileName->count(), 3);
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({".hidden.ost", "a.ost", "b.OST", "c.ost", "d.pst"}));
    fixture.form.cmbFileName->setCurrentIndex(1);
    QCOMPARE(fixture.form.cmbFileName->currentText(), QStringLiteral("Microsoft Exchange offline storage files (*.ost)"));
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({".hidden.ost", "a.ost", "b.OST", "c.ost"}));
    fixture.form.cmbFileName->setCurrentIndex(2);
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({"d.pst"}));
  }

  void BySize() {
    TSearchFixture fixture;
    fixture.form.cbFileMinSize->click();
    fixture.form.txtMinSize->setText(QStringLiteral("200"));
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({"b.OST", "c.ost"}));
    fixture.form.cbFileMaxSize->click();
    fixture.form.txtMaxSize->setText(QStringLiteral("300"));
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({"c.ost"}));
    fixture.form.cbFileMinSize->click();
    fixture.form.Button1->click();
    QCOMPARE(Found(fixture.form), QStringList({".hidden.ost", "a.ost", "c.ost"}));
  }

  void InvalidSizeDoesNotStart() {
    TSearchFixture fixture;
    fixture.form.cbFileMaxSize->click();
    fixture.form.txtMaxSize->setText(QString());
    fixture.form.Button1->click();
    QCOMPARE(fixture.dialogs.Texts(), QStringList({"'' is not a valid integer value"}));
    fixture.form.txtMaxSize->setText(QStringLiteral("99999999999"));
    fixture.form.Button1->click();
    QCOMPARE(fixture.dialogs.Texts().last(), QStringLiteral("'99999999999' is not a valid integer value"));
    QCOMPARE(fixture.form.fl->topLevelItemCount(), 0);
    QVERIFY(fixture.form.Button1->isEnabled());
  }

  void ByDates() {
    TSearchFixture fixture;
    TSearchForm& form = fixture.form;
    form.cbModified->click();
    SetBound(form.MinM, form.MinMT, At(2021, 1, 1));
    SetBound(form.MaxM, form.MaxMT, At(2023, 1, 1));
    form.Button1->click();
    QCOMPARE(Found(form), QStringList({"c.ost"}));
    // Last access alone restricts by the access time only.
    form.cbModified->click();
    form.cbAccessed->click();
    SetBound(form.MinA, form.MinAT, At(2020, 1, 1));
    SetBound(form.MaxA, form.MaxAT, At(2021, 1, 1));
    form.Button1->click();
    QCOMPARE(Found(form), QStringList({"a.ost"}));
    // Bounds on the same day: the time of day counts.
    SetBound(form.MinA, form.MinAT, QDateTime(QDate(2020, 5, 1), QTime(12, 0, 1)));
    SetBound(form.MaxA, form.MaxAT, QDateTime(QDate(2020, 5, 1), QTime(23, 0)));
    form.Button1->click();
    QCOMPARE(Found(form), QStringList());
  }

  void ByAttributes() {
    TSearchFixture fixture;
    TSearchForm& form = fixture.form;
    form.cbFileAttr->click();
    form.Button1->click();  // nothing ticked: an empty set
    QCOMPARE(Found(form), QStringList({".hidden.ost", "a.ost", "b.OST", "c.ost"}));
    form.AttrBox->item(0)->setCheckState(Qt::Checked);  // ReadOnly
    form.Button1->click();
    QCOMPARE(Found(form), QStringList({"c.ost"}));
    form.AttrBox->item(0)->setCheckState(Qt::Unchecked);
    form.AttrBox->item(1)->setCheckState(Qt::Checked);  // Hidden
    form.Button1->click();
    QCOMPARE(Found(form), QStringList({".hidden.ost"}));
    form.AttrBox->item(0)->setCheckState(Qt::Checked);  // Hidden and ReadOnly
    form.Button1->click();
    QCOMPARE(Found(form), QStringList());
  }

  void StopSearchTellsTheUser() {
    TSearchFixture fixture;
    TSearchForm& form = fixture.form;
    bool stopped = false;
    connect(form.lf, &TFileSearch::OnDirChange, &form, [&] {
      QVERIFY(form.Searching);
      QVERIFY(form.Button2->isEnabled());
      if (!std::exchange(stopped, true)) form.Button2->click();
    });
    form.Button1->click();
    QCOMPARE(fixture.dialogs.Texts(), QStringList({"Search is cancelled by the user!"}));
    QVERIFY(!form.Searching);
    QVERIFY(form.Button1->isEnabled());
  }

  void ClosingDuringASearch() {
    TSearchFixture fixture;
    TSearchForm& form = fixture.form;
    // No: the search goes on to its end.
    fixture.dialogs.answers = {1};
    bool asked = false;
    auto connection = connect(form.lf, &TFileSearch::OnDirChange, &form, [&] {
      if (!std::exchange(asked, true)) form.btnCancel->click();
    });
    form.show();
    form.Button1->click();
    QCOMPARE(fixture.dialogs.messages[0].text, QStringLiteral("Cancel the current search and close the search window?"));
    QCOMPARE(fixture.dialogs.messages[0].caption, QStringLiteral("Confirm"));
    QCOMPARE(fixture.dialogs.messages[0].icon, TMsgIcon::Warning);
    QCOMPARE(fixture.dialogs.messages[1].text, QStringLiteral("Search is completed. 4 file(s) found."));
    QVERIFY(form.isVisible());
    disconnect(connection);

    // Yes: the search ends without the cancellation message and the dialog closes.
    fixture.dialogs.messages.clear();
    fixture.dialogs.answers = {0};
    asked = false;
    connect(form.lf, &TFileSearch::OnDirChange, &form, [&] {
      if (!std::exchange(asked, true)) form.close();
    });
    form.Button1->click();
    QCOMPARE(fixture.dialogs.Texts(), QStringList({"Cancel the current search and close the search window?"}));
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Searching);
  }

  void OkNeedsASelectedRow() {
    TSearchFixture fixture;
    TSearchForm& form = fixture.form;
    form.Button1->click();
    form.btnOK->click();
    QCOMPARE(fixture.dialogs.Texts().last(), QStringLiteral("Please select the file(s) to be recovered from the search results!"));
    QCOMPARE(fixture.dialogs.messages.last().caption, QStringLiteral("Error"));
    QCOMPARE(form.ResultFlag, 0);
  }

  void ChosenRowsReachTheMainWindow() {
    TFakeDialogs dialogs;
    TTree tree;
    TFormFixture fixture;
    TMainForm& main = *fixture.form;
    TSearchForm& search = *main.SearchForm;
    search.cmbDirectory->setEditText(tree.root);
    search.RecurseSubDirs->setChecked(false);
    dialogs.onModal = [&](QDialog&) {
      search.show();
      search.Button1->click();
      // The user clicks the first row and Ctrl-clicks the second.
      QWidget* rows = search.fl->viewport();
      QTest::mouseClick(rows, Qt::LeftButton, Qt::NoModifier, search.fl->visualItemRect(search.fl->topLevelItem(0)).center());
      QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier,
                        search.fl->visualItemRect(search.fl->topLevelItem(1)).center());
      search.btnOKClick();
      return true;
    };
    main.btnSrcSearchClick();
    QCOMPARE(search.fl->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(search.fl->selectedItems().size(), 1);
    QVERIFY(main.txtSrcFile->text().startsWith(tree.root + QLatin1Char('/')));

    main.btnSearchFilesClick();
    QCOMPARE(search.fl->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(main.FileList->topLevelItemCount(), 2);
    QCOMPARE(main.FileList->topLevelItem(0)->text(0), tree.root + QLatin1Char('/') + search.fl->topLevelItem(0)->text(0));

    // Cancelled: nothing is taken, and the results stay for the next opening.
    dialogs.onModal = [](QDialog&) { return false; };
    main.txtSrcFile->clear();
    main.btnSrcSearchClick();
    QCOMPARE(main.txtSrcFile->text(), QString());
    QCOMPARE(search.fl->topLevelItemCount(), 2);
  }
};

QTEST_MAIN(SearchTest)
#include "search_test.moc"
