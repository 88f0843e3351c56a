// The report of recoverable items: its compact storage and row arithmetic,
// the report window's layout, sorting, filter and CSV, the result dialog's
// button, and the main window gathering the engine's cells of a single run
// and the dry run chosen on the Recovery page, with a stand-in engine and
// with the real one on a sample store.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPushButton>
#include <QSet>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QTableView>
#include <QTest>

#include "frontend/msg_frm.h"
#include "frontend/report_frm.h"
#include "tests/frontend/test_dialogs.h"
#include "tests/support/corpus_dir.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

// Indexed by column number from 0: the window and engine tests compare each caption with its
// column, and FullReportCells sends the list as the first row.
const char* const kCaptions[] = VELTRA_REPORT_CAPTIONS;

// Sets the column count first and then appends the cells in reading order, so the first `columns`
// cells become the captions and the rest the rows. toStdString hands each cell over as UTF-8.
ReportData MakeReport(int columns, const QStringList& cells) {
  ReportData report;
  report.SetColumnCount(columns);
  for (const QString& cell : cells) report.AppendCell(cell.toStdString());
  return report;
}

// Three columns of the engine's report: number, subject, size.
ReportData SmallReport() {
  // The values are picked for the sort and filter tests: "Alpha" and "alpha" differ in letter case
  // alone, one size is empty, and the sizes 9, 900 and 10000 come out in another order when
  // compared as text.
  return MakeReport(3, {"No.", "Subject", "Size",
                        "1", "beta", "900",
                        "2", "Alpha", "10000",
                        "3", "gamma", "",
                        "4", "alpha", "9"});
}

// The rows as WriteReportCsv writes them.
QByteArray Csv(const ReportData& report, const std::vector<uint32_t>& rows) {
  // `rows` holds row numbers of the report, written in the order given. A failed write returns a
  // text that no expected CSV equals, so the comparison fails with a readable value.
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!WriteReportCsv(report, rows, buffer)) return "(not written)";
  return buffer.data();
}

// Reads through the model rather than the report, so the result shows the sort and the filter now
// in force.
QStringList ShownColumn(const ReportModel& model, int column) {
  QStringList cells;
  for (int row = 0; row < model.rowCount(); ++row) cells << model.index(row, column).data().toString();
  return cells;
}

// The engine's report of a run: the column count, then every cell.
void SendReport(const VeltraCallBlock& block, int32_t columns, const QStringList& cells) {
  // Both kinds of callback get a bare pointer. The column count is a local and each `text` lives
  // for one turn of the loop, so a receiver has to copy what it wants to keep.
  Report(block, VELTRA_CB_REPORT_COLUMNS, &columns);
  for (const QString& cell : cells) {
    const QByteArray text = cell.toUtf8();
    Report(block, VELTRA_CB_REPORT_CELL, text.constData());
  }
}

// Gives the captions and then ten cells a row, matching the ten columns the callers announce. Only
// the number and the subject differ between rows, so a test can tell rows apart by "Subject n",
// while the volume path in column 3 is the same throughout.
QStringList FullReportCells(int rows) {
  QStringList cells;
  for (const char* caption : kCaptions) cells << QLatin1String(caption);
  for (int row = 1; row <= rows; ++row)
    cells << QString::number(row) << QStringLiteral("Subject %1").arg(row) << "Inbox" << "/tmp/out.pst" << "IPM.Note"
          << "Ann" << "2024-01-02 03:04:05" << "1234" << "0" << "whole";
  return cells;
}

// A main window whose source is a real one-byte file; the fake engine never needs a genuine store.
// The base is built first, so Path and the form are ready for the member initializer and the
// constructor. The tests read the output's name from txtDstFile without setting it themselves.
struct TRunFixture : TFormFixture {
  QString source = Path(QStringLiteral("box.ost"));
  TRunFixture() {
    QFile file(source);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    file.close();
    form->txtSrcFile->setText(source);
  }
};

}  // namespace

class ReportTest : public QObject {
  Q_OBJECT
 private slots:
  // Columns 0 and 1 are fixed at 60 and 180. Each later one gets the list's width divided by the
  // count of all columns, at least 90: 1000 / 4 = 250, and 457 / 10 = 45 is raised to 90. A single
  // column is treated as a share, not as the fixed 60.
  void ColumnWidths_data() {
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<int>("columns");
    QTest::addColumn<std::vector<int>>("widths");
    QTest::newRow("ten columns, shares below 90") << 457 << 10 << std::vector<int>{60, 180, 90, 90, 90, 90, 90, 90, 90, 90};
    QTest::newRow("four columns, shares above 90") << 1000 << 4 << std::vector<int>{60, 180, 250, 250};
    QTest::newRow("two columns") << 457 << 2 << std::vector<int>{60, 180};
    QTest::newRow("one column takes the list") << 457 << 1 << std::vector<int>{457};
    QTest::newRow("one column, at least 90") << 50 << 1 << std::vector<int>{90};
    QTest::newRow("no columns") << 457 << 0 << std::vector<int>{};
  }
  void ColumnWidths() {
    QFETCH(int, listWidth);
    QFETCH(int, columns);
    QFETCH(std::vector<int>, widths);
    QCOMPARE(ReportColumnWidths(listWidth, columns), widths);
  }

  // The first row of cells is the captions, so the count is the whole rows less one and not below
  // 0: 35 cells in ten columns make 3 whole rows, thus 2, and 4 cells make none. Without columns
  // the count is 0 however many cells came.
  void RowsAndCells_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty") << 0 << 0 << 0;
    QTest::newRow("cells without columns") << 0 << 5 << 0;
    QTest::newRow("columns without cells") << 10 << 0 << 0;
    QTest::newRow("captions only") << 10 << 10 << 0;
    QTest::newRow("captions cut short") << 10 << 4 << 0;
    QTest::newRow("two rows and a part") << 10 << 35 << 2;
    QTest::newRow("one column") << 1 << 4 << 3;
    QTest::newRow("three whole rows") << 3 << 12 << 3;
  }
  void RowsAndCells() {
    QFETCH(int, columns);
    QFETCH(int, cells);
    QFETCH(int, rows);
    QStringList texts;
    for (int cell = 0; cell < cells; ++cell) texts << QString::number(cell);
    const ReportData report = MakeReport(columns, texts);
    QCOMPARE(report.RowCount(), rows);
    // A column count alone, or cells alone, already makes the report non-empty, even though both
    // cases have no rows.
    QCOMPARE(report.IsEmpty(), columns == 0 && cells == 0);
    // Row r, column c is the cell c + (r + 1) * columns; past the last cell, empty.
    for (int row = 0; row <= rows; ++row) {
      // The outer loop goes one row past the counted ones. With 35 cells in ten columns, row 2 is
      // not counted but still reads cells 30 to 34, followed by five empty ones.
      for (int column = 0; column < columns; ++column) {
        const int index = column + (row + 1) * columns;
        QCOMPARE(report.DataCellText(row, column), index < cells ? QString::number(index) : QString());
      }
    }
    // The window has to open on every case, those without columns or rows included, and its title
    // takes just the file name from the path.
    TReportForm form(nullptr, report, QStringLiteral("/mail/box.ost"));
    QCOMPARE(form.Model->rowCount(), rows);
    QCOMPARE(form.Model->columnCount(), columns);
    QCOMPARE(form.labTitle->text(), QStringLiteral("%1 items in 'box.ost' are recoverable:").arg(rows));
    // Shared out of the list's width at the form's first size.
    const std::vector<int> widths = ReportColumnWidths(457, columns);
    // Captions the engine did not send read as empty: with 4 cells in ten columns, columns 4 to 9
    // have no caption but still get their widths.
    for (int column = 0; column < columns; ++column) {
      QCOMPARE(form.lvReport->columnWidth(column), widths[size_t(column)]);
      QCOMPARE(form.Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
               column < cells ? QString::number(column) : QString());
    }
  }

  // The empty cell in the middle must keep its place, or the cells after it would shift by one
  // column. The other texts take more bytes than they have characters, so a store that confused
  // the two lengths would cut them.
  void CellsKeepTheirBytes() {
    const ReportData report = MakeReport(2, {"Subject", "Sender", "Grüße, \"Max\"", "", "\xF0\x9F\x93\xA7", "Zoë"});
    QCOMPARE(report.CellCount(), size_t(6));
    QCOMPARE(report.DataCellText(0, 0), QStringLiteral("Grüße, \"Max\""));
    QCOMPARE(report.DataCellText(0, 1), QString());
    QCOMPARE(report.DataCellText(1, 0), QString::fromUtf8("\xF0\x9F\x93\xA7"));
    QCOMPARE(report.DataCellText(1, 1), QStringLiteral("Zoë"));
  }

  void ReportWindowLayout() {
    TFakeDialogs dialogs;
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    const ReportData report = MakeReport(10, FullReportCells(3));
    TReportForm form(&owner, report, QStringLiteral("/mail/box.ost"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Recovery Reports"));
    QCOMPARE(form.size(), QSize(473, 464));
    // Without a position of its own, the window opens centred over its owner.
    QCOMPARE(form.geometry().center(), owner.geometry().center());
    QCOMPARE(form.labTitle->text(), QStringLiteral("3 items in 'box.ost' are recoverable:"));
    QCOMPARE(form.btnClose->text(), QStringLiteral("&Close"));
    QCOMPARE(form.lvReport->columnWidth(0), 60);
    QCOMPARE(form.lvReport->columnWidth(1), 180);
    for (int column = 2; column < 10; ++column) QCOMPARE(form.lvReport->columnWidth(column), 90);
    for (int column = 0; column < 10; ++column)
      QCOMPARE(form.Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), QLatin1String(kCaptions[column]));
    QCOMPARE(form.Model->index(2, 1).data().toString(), QStringLiteral("Subject 3"));
    // A cell cut short by its column is whole in its tooltip.
    QCOMPARE(form.Model->index(2, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Subject 3"));

    // The window and its list grow; the columns keep their widths.
    form.show();
    // Taken after show(), when the layout has given the list its size; the growth is measured
    // against it.
    const QSize list = form.lvReport->size();
    form.resize(473 + 300, 464 + 200);
    // Lets the pending resize and layout events run before the sizes are read.
    QApplication::processEvents();
    QCOMPARE(form.lvReport->size(), list + QSize(300, 200));
    QCOMPARE(form.lvReport->columnWidth(1), 180);
    // The button moves along with the right edge of the list instead of staying where the smaller
    // window had it.
    QCOMPARE(form.btnClose->geometry().right(), form.lvReport->geometry().right());
  }

  // The title counts the rows the filter leaves; the filter reads the
  // columns a user reads, not the volume path that every row shares.
  void TitleCountsTheFilteredRows() {
    const ReportData report = MakeReport(10, FullReportCells(15));
    TReportForm form(nullptr, report, QStringLiteral("/mail/box.ost"));
    QCOMPARE(form.labTitle->text(), QStringLiteral("15 items in 'box.ost' are recoverable:"));
    form.txtFilter->setText(QStringLiteral("Subject 1"));  // 1 and 10 to 15
    QCOMPARE(form.labTitle->text(), QStringLiteral("7 of 15 items in 'box.ost' are recoverable:"));
    form.txtFilter->setText(QStringLiteral("tmp"));  // only in the volume "/tmp/out.pst"
    QCOMPARE(form.Model->rowCount(), 0);
    QCOMPARE(form.labTitle->text(), QStringLiteral("0 of 15 items in 'box.ost' are recoverable:"));
    // Lower case matches the folder "Inbox" in each row, so a filter can be set and still leave
    // all 15.
    form.txtFilter->setText(QStringLiteral("inbox"));
    QCOMPARE(form.Model->rowCount(), 15);
    form.txtFilter->clear();
    QCOMPARE(form.labTitle->text(), QStringLiteral("15 items in 'box.ost' are recoverable:"));
  }

  // The expected lists name rows by their "No." cell, in the order shown after the sort.
  void SortsByTextAndNumber_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("numbers");
    // Letter case does not count, and equal cells keep the report's order.
    QTest::newRow("subject ascending") << 1 << Qt::AscendingOrder << QStringList{"2", "4", "1", "3"};
    // Descending is not the ascending list turned round: "Alpha" and "alpha" tie, so 2 stays
    // before 4, where a reversal would put 4 first.
    QTest::newRow("subject descending") << 1 << Qt::DescendingOrder << QStringList{"3", "1", "2", "4"};
    // Sizes as numbers: 9 before 900 before 10000; an empty cell first.
    QTest::newRow("size ascending") << 2 << Qt::AscendingOrder << QStringList{"3", "4", "1", "2"};
    QTest::newRow("size descending") << 2 << Qt::DescendingOrder << QStringList{"2", "1", "4", "3"};
    QTest::newRow("number descending") << 0 << Qt::DescendingOrder << QStringList{"4", "3", "2", "1"};
    // Column -1 is Qt's way of asking for no sort; the order passed with it has no effect.
    QTest::newRow("unsorted") << -1 << Qt::AscendingOrder << QStringList{"1", "2", "3", "4"};
  }
  void SortsByTextAndNumber() {
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, numbers);
    const ReportData report = SmallReport();
    ReportModel model(report);
    // This leaves the rows as 3, 1, 2, 4, so the "unsorted" case shows that column -1 brings the
    // report's order back rather than leaving the rows as they stand.
    model.sort(1, Qt::DescendingOrder);  // the sort before does not count
    model.sort(column, order);
    QCOMPARE(ShownColumn(model, 0), numbers);
  }

  void SortsTextsInAnyLetterCase() {
    // Long common beginnings, equal texts in other letter case (they keep
    // the report's order), and letters beyond ASCII, which follow it.
    const QStringList subjects = {"Zed", "émile", "Re: Quarterly B", "", "ab", "Éclair", "re: quarterly a", "zebra",
                                  "Re: Quarterly Ä", "Ab"};
    QStringList cells = {"Subject"};
    cells << subjects;
    // With one column the caption is cell 0 and each later cell is a row, the empty one included.
    const ReportData report = MakeReport(1, cells);
    ReportModel model(report);
    model.sort(0, Qt::AscendingOrder);
    // "zebra" precedes "Zed" because b comes before d once case is ignored. "É" and "é" count as
    // the same letter, so the next one, c or m, decides. "Ä" follows "B" and the "É" words follow
    // "Z", as letters beyond ASCII come last.
    QCOMPARE(ShownColumn(model, 0), QStringList({"", "ab", "Ab", "re: quarterly a", "Re: Quarterly B", "Re: Quarterly Ä",
                                                 "zebra", "Zed", "Éclair", "émile"}));
    model.sort(0, Qt::DescendingOrder);
    // The unequal texts are reversed, yet "ab" stays before "Ab" as in the ascending list, since
    // the two tie.
    QCOMPARE(ShownColumn(model, 0), QStringList({"émile", "Éclair", "Zed", "zebra", "Re: Quarterly Ä", "Re: Quarterly B",
                                                 "re: quarterly a", "ab", "Ab", ""}));
  }

  void HeaderClickSortsTheList() {
    const ReportData report = SmallReport();
    TReportForm form(nullptr, report, QStringLiteral("box.ost"));
    // Opening the window sorts nothing; the rows start in the report's order.
    QCOMPARE(ShownColumn(*form.Model, 0), QStringList({"1", "2", "3", "4"}));
    // Moving the sort indicator stands for the click. The header then signals the change, which
    // has to reach the model's sort for the rows to move.
    form.lvReport->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    QCOMPARE(ShownColumn(*form.Model, 2), QStringList({"", "9", "900", "10000"}));
  }

  // Each filter is matched as a part of a cell. "900" is found in the size of row 1 but not in
  // "10000", and "Subject" stands in the captions alone, so it leaves no rows.
  void FilterNarrowsTheList_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("numbers");
    QTest::newRow("no filter") << QString() << QStringList{"1", "2", "3", "4"};
    QTest::newRow("any letter case") << "ALPHA" << QStringList{"2", "4"};
    QTest::newRow("part of a cell") << "amm" << QStringList{"3"};
    QTest::newRow("any column") << "900" << QStringList{"1"};
    QTest::newRow("captions are no rows") << "Subject" << QStringList{};
    QTest::newRow("beyond Latin") << "ÄRGER" << QStringList{"5"};
  }
  void FilterNarrowsTheList() {
    QFETCH(QString, filter);
    QFETCH(QStringList, numbers);
    ReportData report = SmallReport();
    // Adds a fifth row whose subject has letters beyond ASCII. It goes in before the model is
    // made, so the model counts it.
    for (const char* cell : {"5", "Ärger im Büro", "1"}) report.AppendCell(cell);
    // The list for the empty filter names just the four rows of SmallReport; the added row is
    // shown as well.
    if (filter.isEmpty()) numbers << "5";
    ReportModel model(report);
    // Sorting comes before filtering here, so the filter has to keep the descending order among
    // the rows it leaves.
    model.sort(0, Qt::DescendingOrder);
    model.SetFilter(filter);
    std::reverse(numbers.begin(), numbers.end());  // the sort stays
    QCOMPARE(ShownColumn(model, 0), numbers);
  }

  // A field is quoted when it holds a comma, a quote, a line feed or a carriage return, and quotes
  // inside are doubled: say "hi" becomes "say ""hi""". Semicolons and outer blanks need no quoting
  // and must not be trimmed.
  void CsvFields_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "Hello there" << QByteArray("Hello there");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quote") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed") << "one\ntwo" << QByteArray("\"one\ntwo\"");
    QTest::newRow("carriage return") << "one\rtwo" << QByteArray("\"one\rtwo\"");
    QTest::newRow("semicolon and blanks stay") << " a;b " << QByteArray(" a;b ");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and would read \x9Fe as one number.
    QTest::newRow("UTF-8") << "Grüße" << QByteArray("Gr\xC3\xBC\xC3\x9F" "e");
  }
  void CsvFields() {
    QFETCH(QString, cell);
    QFETCH(QByteArray, field);
    const ReportData report = MakeReport(2, {"No.", "Subject", "1", cell, "2", "x"});
    // Row 0 alone is asked for, so row "2" must be missing. The captions come first, and each
    // line, the last one too, ends in CR LF.
    QCOMPARE(Csv(report, {0}), "No.,Subject\r\n1," + field + "\r\n");
  }

  void SaveWritesTheShownRows() {
    TFakeDialogs dialogs;
    QTemporaryDir dir;
    const QString csvFile = dir.filePath(QStringLiteral("items.csv"));
    const ReportData report = SmallReport();
    TReportForm form(nullptr, report, dir.filePath(QStringLiteral("box.ost")));
    // All four subjects contain an "a", so this filter drops no row; the order of the saved lines
    // comes from the sort by size.
    form.txtFilter->setText(QStringLiteral("a"));
    form.Model->sort(2, Qt::DescendingOrder);
    TFileDialog asked;
    // Keeps a copy of the request for the checks below; returning false stands for a cancelled
    // dialog.
    dialogs.onFileDialog = [&](TFileDialog& dialog) {
      asked = dialog;
      return false;
    };
    form.btnSaveCsv->click();
    QCOMPARE(asked.kind, TFileDialog::Kind::Save);
    // The proposed name is the store's own with its extension exchanged.
    QCOMPARE(asked.fileName, QStringLiteral("box.csv"));
    QVERIFY(!QFile::exists(csvFile));  // cancelled: nothing written

    // From here on the dialog is accepted with a chosen file.
    dialogs.onFileDialog = [&](TFileDialog& dialog) {
      dialog.files = {csvFile};
      return true;
    };
    form.btnSaveCsv->click();
    QFile written(csvFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("No.,Subject,Size\r\n2,Alpha,10000\r\n1,beta,900\r\n4,alpha,9\r\n3,gamma,\r\n"));
    // Exactly one message after two clicks, so the cancelled save reported nothing.
    QCOMPARE(dialogs.Texts(), QStringList({QStringLiteral("Saved 4 rows to '%1'.").arg(csvFile)}));
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Information"));
    QVERIFY(!form.btnSaveCsv->toolTip().isEmpty());
  }

  // The rows of a large report lie in a temporary file, read back in any
  // order; memory holds about 8 bytes a row and a window of the file. Without a temporary directory
  // to hold the file, the rows stay in memory and read the same.
  void LargeReportTakesLittleMemory_data() {
    QTest::addColumn<bool>("temporaryDirectory");
    QTest::newRow("rows in a temporary file") << true;
    QTest::newRow("no temporary directory") << false;
  }
  void LargeReportTakesLittleMemory() {
    QFETCH(bool, temporaryDirectory);
    // /proc takes no files, whoever asks.
    const bool hadTemporary = qEnvironmentVariableIsSet("TMPDIR");
    // qgetenv returns an empty value both for an unset variable and for an empty one, so the flag
    // above is needed to restore the right state.
    const QByteArray temporary = qgetenv("TMPDIR");
    // Has to be set before the cells are appended, as the report looks for room for its file while
    // it takes them in.
    if (!temporaryDirectory) qputenv("TMPDIR", "/proc");
    ReportData report;
    report.SetColumnCount(10);
    for (const char* caption : kCaptions) report.AppendCell(caption);
    constexpr int kRows = 20000;
    // Builds a row from its number alone, so the expected cells can be made again at any time
    // instead of being kept. Lengths vary with the number, and every third row ends in an empty
    // cell.
    const auto cellsOf = [](int row) {
      const std::string number = std::to_string(row);
      return std::vector<std::string>{number,
                                      "Re: Quarterly figures for the northern region, draft " + number,
                                      "Inbox/Projects/2024",
                                      "/home/user/mail/box_recovered.pst",
                                      "IPM.Note",
                                      "Jane Example",
                                      "2024-03-05 14:22:10",
                                      std::to_string(row * 7),
                                      "2",
                                      row % 3 == 0 ? "" : "whole"};
    };
    for (int row = 1; row <= kRows; ++row) {
      for (const std::string& cell : cellsOf(row)) report.AppendCell(cell);
    }
    // Restored as soon as the report is filled, so that a failing check below cannot leave the
    // changed directory to later tests.
    if (hadTemporary) {
      qputenv("TMPDIR", temporary);
    } else {
      qunsetenv("TMPDIR");
    }
    QCOMPARE(report.RowCount(), kRows);
    QCOMPARE(report.Caption(1), QStringLiteral("Subject"));
    // In order, backwards and scattered.
    std::vector<int> order(kRows);
    for (int row = 0; row < kRows; ++row) order[size_t(row)] = row;
    for (int row = 0; row < kRows; ++row) order.push_back(kRows - 1 - row);
    // 7919 and 20000 share no factor, so each row comes up exactly once. The reads jump far apart,
    // as in 0, 7919, 15838, 3757, and cannot be served from one stretch of the file.
    for (int row = 0; row < kRows; ++row) order.push_back(int((uint64_t(row) * 7919) % kRows));
    for (const int row : order) {
      // Rows of the report count from 0, the generated ones from 1.
      const std::vector<std::string> cells = cellsOf(row + 1);
      for (int column = 0; column < 10; ++column) {
        // Compares the raw bytes, without a conversion to QString, and names the row and column
        // that differ.
        if (report.DataCellBytes(row, column) != cells[size_t(column)])
          QFAIL(qPrintable(QStringLiteral("row %1, column %2").arg(row).arg(column)));
      }
    }
    const size_t perRow = report.BytesUsed() / kRows;
    if (temporaryDirectory) {
      // The bound is set against the whole use, window of the file included: below 24 bytes a row
      // is below 480,000 bytes in all. It is taken after the reads, so what they load counts too.
      QVERIFY2(perRow < 24, qPrintable(QString::number(perRow)));
    } else {
      // Rows held in memory cannot take less than their text, and the fixed parts of subject,
      // folder and volume alone come to 53 + 19 + 33 = 105 bytes.
      QVERIFY2(perRow > 100, qPrintable(QString::number(perRow)));
    }
    // Cleared, the report takes rows anew.
    report.Clear();
    // IsEmpty is false while a column count is set, so Clear has to drop that as well as the
    // cells; the count is therefore given anew before the next ones.
    QVERIFY(report.IsEmpty());
    report.SetColumnCount(2);
    for (const char* cell : {"No.", "Subject", "1", "again"}) report.AppendCell(cell);
    QCOMPARE(report.RowCount(), 1);
    QCOMPARE(report.DataCellText(0, 1), QStringLiteral("again"));
  }

  // Texts that begin alike beyond the sort's head of 16 bytes are ordered by
  // their whole cells, equal ones (in any letter case) in the report's order.
  void SortsLongTextsThatBeginAlike() {
    QStringList cells = {"No.", "Subject"};
    const char* const subjects[] = {"Quarterly figures, north: B", "Quarterly figures, north: a", "Short",
                                    "QUARTERLY FIGURES, NORTH: B", "Quarterly figures, north: Ä",
                                    "Quarterly figures, north: b"};
    for (size_t i = 0; i < std::size(subjects); ++i) cells << QString::number(i + 1) << QString::fromUtf8(subjects[i]);
    const ReportData report = MakeReport(2, cells);
    ReportModel model(report);
    model.sort(1, Qt::AscendingOrder);
    // Five subjects share the 16 bytes "Quarterly figure", so the sort has to read on; "Short" is
    // settled by its beginning. Rows 1, 4 and 6 are equal but for letter case and keep that order
    // in both directions.
    QCOMPARE(ShownColumn(model, 0), QStringList({"2", "1", "4", "6", "5", "3"}));
    model.sort(1, Qt::DescendingOrder);
    QCOMPARE(ShownColumn(model, 0), QStringList({"3", "5", "1", "4", "6", "2"}));
  }

  void ResultDialogButton() {
    TFakeDialogs dialogs;
    const ReportData empty;
    const ReportData report = SmallReport();
    // No report and an empty one must act alike: the button is hidden and Close becomes the
    // default. The cast gives both entries one type, which the braced list needs.
    for (const ReportData* given : {static_cast<const ReportData*>(nullptr), &empty}) {
      TMsgForm form(nullptr, QStringLiteral("Done."), given, QStringLiteral("/m/box.ost"));
      QVERIFY(form.btnShowItems->isHidden());
      QVERIFY(form.btnClose->isDefault());
      // Called directly, since the button is hidden; the handler must still answer with an error
      // instead of opening a report window.
      form.btnShowItemsClick();
      QCOMPARE(dialogs.messages.size(), 1);
      QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Error"));
      QCOMPARE(dialogs.messages[0].text, QStringLiteral("Invalid recovery information."));
      QVERIFY(dialogs.modalTitles.isEmpty());
      // Each pass expects exactly one message, so the list starts empty for the next.
      dialogs.messages.clear();
    }
    TMsgForm form(nullptr, QStringLiteral("Done."), &report, QStringLiteral("/m/box.ost"));
    QVERIFY(!form.btnShowItems->isHidden());
    QCOMPARE(form.btnShowItems->text(), QStringLiteral("Show Recoverable Items"));
    QVERIFY(form.btnShowItems->isDefault());
    QString title;
    // The title is copied while the report window is being shown, so the check afterwards does not
    // depend on how long that window lives.
    dialogs.onModal = [&](QDialog& dialog) {
      if (auto* shown = qobject_cast<TReportForm*>(&dialog)) title = shown->labTitle->text();
      return false;
    };
    form.btnShowItems->click();
    QCOMPARE(dialogs.modalTitles, QStringList({"Recovery Reports"}));
    QCOMPARE(title, QStringLiteral("4 items in 'box.ost' are recoverable:"));
    QVERIFY(dialogs.messages.isEmpty());
  }

  void SingleRunHandsItsReportToTheResultDialog() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    bool sendReport = true;
    // Reads sendReport by reference at each run, so one engine serves both the run with a report
    // and the run without.
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      if (sendReport) SendReport(block, 10, FullReportCells(2));
      return 1;
    });
    int shownRows = -1;
    bool buttonShown = false;
    dialogs.onModal = [&](QDialog& dialog) {
      if (auto* result = qobject_cast<TMsgForm*>(&dialog)) {
        buttonShown = !result->btnShowItems->isHidden();
        // Clicking here opens the report window from inside this callback, which is then entered a
        // second time before the first call returns. That gives the order "Information", "Recovery
        // Reports".
        if (buttonShown) result->btnShowItems->click();
      }
      if (auto* report = qobject_cast<TReportForm*>(&dialog)) shownRows = report->Model->rowCount();
      return false;
    };
    form.btnRepair->click();
    QCOMPARE(dialogs.modalTitles, QStringList({"Information", "Recovery Reports"}));
    QVERIFY(buttonShown);
    QCOMPARE(shownRows, 2);

    // The next run starts without the report of the one before.
    sendReport = false;
    // An output left in place would bring up the question about overwriting it, and this test
    // supplies no answer.
    QFile::remove(form.txtDstFile->text());
    form.btnRepair->click();
    // The flag is still true from the first run, so finding it false proves that a second result
    // dialog came up, with its button hidden.
    QVERIFY(!buttonShown);
    QVERIFY(form.Report.IsEmpty());
  }

  void ListOnlyIsADryRunOfTheSingleRun() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    QCOMPARE(form.chkListOnly->text(), QStringLiteral("Only list the recoverable items"));
    QVERIFY(!form.chkListOnly->isChecked());
    QList<uintptr_t> optionWords;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      // One entry for each engine call, so the size of the list also counts the runs that were
      // started.
      optionWords << block.optionWord;
      SendReport(block, 10, FullReportCells(1));
      return 1;
    });
    // While the report is shown the window is idle again, ready for a real recovery.
    bool idleBehindReport = false;
    dialogs.onModal = [&](QDialog&) {
      // Read while the report window is open, not after the click has returned; a window that
      // still counted as running at that point would fail here.
      idleBehindReport = !form.Running && form.btnRepair->text() == QStringLiteral("&Start Recover") &&
                         !form.chkListOnly->isChecked();
      return false;
    };
    form.chkListOnly->setChecked(true);
    // An existing output stays untouched by a dry run: no question about it.
    QFile(form.txtDstFile->text()).open(QIODevice::WriteOnly);
    form.btnRepair->click();
    QCOMPARE(optionWords.size(), 1);
    // The cast keeps the low 32 bits, which hold the options; the dry-run flag is added to those
    // chosen in the window.
    QCOMPARE(uint32_t(optionWords[0]), form.GetRecoveryOptions() | VELTRA_OPT_DRY_RUN);
    // Shifted down without a mask, so nothing but the thread count may lie above the options.
    QCOMPARE(optionWords[0] >> VELTRA_OPT_THREADS_SHIFT, uintptr_t(form.udThreads->value()));
    QCOMPARE(dialogs.modalTitles, QStringList({"Recovery Reports"}));
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(idleBehindReport);
    // The choice holds for one run: the box has cleared itself, and the runs below are real
    // without anyone unticking it.
    QVERIFY(!form.chkListOnly->isChecked());

    // The batch page runs real recoveries and keeps no report.
    form.pcMain->setCurrentWidget(form.tsBatch);
    form.AddFileToList(fixture.source);
    dialogs.answers = {0};  // overwrite the output of the run before
    // Drops the dry run's row first. The engine sends cells for the batch as well, so an empty
    // report below means the batch did not gather them.
    form.Report.Clear();
    form.btnRepairFiles->click();
    QCOMPARE(optionWords.size(), 2);
    QCOMPARE(optionWords[1] & VELTRA_OPT_DRY_RUN, 0u);
    QVERIFY(form.Report.IsEmpty());

    form.pcMain->setCurrentWidget(form.tsRepair);
    dialogs.answers = {0};  // overwrite the batch's output
    // Back on the single page the box is still clear, so this click recovers for real, unlike the
    // first one.
    form.btnRepair->click();
    QCOMPARE(optionWords.size(), 3);
    QCOMPARE(optionWords[2] & VELTRA_OPT_DRY_RUN, 0u);
  }

  void ReportOfTheRealEngine_data() {
    QTest::addColumn<bool>("listOnly");
    QTest::newRow("recovery") << false;
    QTest::newRow("dry run") << true;
  }
  void ReportOfTheRealEngine() {
    QFETCH(bool, listOnly);
    const QString corpus = QString::fromStdString((pelorin::test::corpusDir() / "mixed-items.pst").string());
    if (!QFile::exists(corpus)) {
      const std::string absence = pelorin::test::corpusAbsence("mixed-items.pst");
      // Where PELORIN_CI is set, a missing sample fails the test, so it cannot go unnoticed as a
      // skip; elsewhere the test is skipped.
      if (!qEnvironmentVariableIsEmpty("PELORIN_CI")) QFAIL(absence.c_str());
      QSKIP(absence.c_str());
    }
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("mailbox.pst"));
    // The run works on a copy, which leaves the sample as it is for the other tests.
    QVERIFY(QFile::copy(corpus, source));
    form.txtSrcFile->setText(source);
    form.chkListOnly->setChecked(listOnly);
    int shownRows = -1;
    dialogs.onModal = [&](QDialog& dialog) {
      // A recovery shows the result dialog first, and its button leads to the report. A dry run
      // opens the report at once, so this branch is not reached then.
      if (auto* result = qobject_cast<TMsgForm*>(&dialog)) result->btnShowItems->click();
      if (auto* report = qobject_cast<TReportForm*>(&dialog)) shownRows = report->Model->rowCount();
      return false;
    };
    form.btnRepair->click();
    QCOMPARE(dialogs.modalTitles, listOnly ? QStringList({"Recovery Reports"})
                                           : QStringList({"Information", "Recovery Reports"}));
    QCOMPARE(form.Report.ColumnCount(), VELTRA_REPORT_COLUMN_COUNT);
    for (int column = 0; column < VELTRA_REPORT_COLUMN_COUNT; ++column)
      QCOMPARE(form.Report.Caption(column), QLatin1String(kCaptions[column]));
    QVERIFY(form.Report.RowCount() > 0);
    // The row count leaves out a part row, so this equality proves that the engine ended on a
    // whole row: captions plus rows, times the columns.
    QCOMPARE(form.Report.CellCount(), size_t(form.Report.RowCount() + 1) * VELTRA_REPORT_COLUMN_COUNT);
    QCOMPARE(shownRows, form.Report.RowCount());
    // The engine numbers its items from 1 without gaps, in the order it reports them.
    for (int row = 0; row < form.Report.RowCount(); ++row) QCOMPARE(form.Report.DataCellText(row, 0), QString::number(row + 1));
    // A dry run writes no volume, and its rows name none.
    const int volume = 3;
    // Ties the fixed index to its caption, so a change in the column order shows up here and not
    // as puzzling cell values below.
    QCOMPARE(form.Report.Caption(volume), QStringLiteral("Volume"));
    for (int row = 0; row < form.Report.RowCount(); ++row)
      QCOMPARE(form.Report.DataCellText(row, volume), listOnly ? QString() : form.txtDstFile->text());
    QCOMPARE(QFile::exists(form.txtDstFile->text()), !listOnly);
  }

  // Runs one after another in the same window number their lost-and-found
  // group folders alike, from 1.
  void GroupFoldersAreNumberedFromOneInEveryRun() {
    const QString corpus = QString::fromStdString((pelorin::test::corpusDir() / "mixed-items.pst").string());
    if (!QFile::exists(corpus)) {
      const std::string absence = pelorin::test::corpusAbsence("mixed-items.pst");
      if (!qEnvironmentVariableIsEmpty("PELORIN_CI")) QFAIL(absence.c_str());
      QSKIP(absence.c_str());
    }
    TFakeDialogs dialogs;
    // Closes each dialog at once; the test reads the form's own report and needs no window.
    dialogs.onModal = [](QDialog&) { return false; };
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("mailbox.pst"));
    QVERIFY(QFile::copy(corpus, source));
    form.txtSrcFile->setText(source);
    const int folder = 2;
    QCOMPARE(QLatin1String(kCaptions[folder]), QLatin1String("Folder"));
    for (int run = 0; run < 3; ++run) {
      dialogs.answers = {0};  // replace the output of the run before
      form.btnRepair->click();
      QSet<QString> groups;
      for (int row = 0; row < form.Report.RowCount(); ++row) {
        // Takes the part before the first slash, so "Recovered_Group1/Inbox" counts as
        // "Recovered_Group1" and folders inside a group add no names.
        const QString name = form.Report.DataCellText(row, folder).section(QLatin1Char('/'), 0, 0);
        if (name.startsWith(QStringLiteral("Recovered_Group"))) groups << name;
      }
      // Equality asks for both things: at least one row in a group, and no other number. A counter
      // carried over between runs would bring in "Recovered_Group2" on the second pass.
      QCOMPARE(groups, QSet<QString>({QStringLiteral("Recovered_Group1")}));
    }
  }

  void ListOnlyIsNotKept() {
    TFakeDialogs dialogs;
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(QStringLiteral("pelorin.ini"));
    const QString uncheckedFile = dir.filePath(QStringLiteral("unchecked.ini"));
    { TMainForm untouched(uncheckedFile); }
    {
      // The inner scope ends the window before the files are read, so whatever it saves on closing
      // is on disk by then.
      TMainForm form(settingsFile);
      form.chkListOnly->setChecked(true);
    }
    QFile checked(settingsFile), unchecked(uncheckedFile);
    QVERIFY(checked.open(QIODevice::ReadOnly) && unchecked.open(QIODevice::ReadOnly));
    // Comparing whole files catches a trace of the tick under any key, without naming one.
    QCOMPARE(checked.readAll(), unchecked.readAll());
    TMainForm reopened(settingsFile);
    QVERIFY(!reopened.chkListOnly->isChecked());
  }
};

// Creates the QApplication the widgets need and runs the slots. The moc file below is included
// because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(ReportTest)
#include "report_test.moc"
