// Inputs that fuzzing found to break a job, replayed through the job itself.
// Each file in tests/fuzz_regressions/ is the smallest input of its case.
#include "workers.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString regression_file(const QString& name)
{
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("fuzz_regressions/") + name);
}

} // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private slots:
    void rasterizer_data();
    void rasterizer();
};

void TestFuzzRegressions::rasterizer_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    // A /Count beyond int makes MuPDF count below zero; the job took that
    // for an empty document and reported success with no pages.
    QTest::newRow("negative_page_count") << "negative_page_count.pdf" << QStringLiteral("쪽 수를 읽을 수 없습니다");
}

void TestFuzzRegressions::rasterizer()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString pdf = regression_file(file);
    QVERIFY2(QFileInfo::exists(pdf), qPrintable(pdf));
    QTemporaryDir out;
    QVERIFY(out.isValid());

    PDFLoadThread job(pdf, out.path(), QStringLiteral("png"), 32, 10, 90);
    QSignalSpy progress(&job, &PDFLoadThread::progress_changed);
    QSignalSpy failed(&job, &PDFLoadThread::failed);
    QSignalSpy finished(&job, &PDFLoadThread::finished);
    job.start();
    QVERIFY(finished.wait(60000));
    job.wait();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 1);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.startsWith(QDir::toNativeSeparators(pdf)), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY(finished.first().first().toStringList().isEmpty());
    QCOMPARE(progress.count(), 0);
    QVERIFY(QDir(out.path()).isEmpty());
}

QTEST_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
