// A pid that is reused while a row is being closed is never signalled. The probe runs in a
// private pid namespace where it can hand a pid to a new process on purpose.
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

class TestPidRecycle : public QObject
{
    Q_OBJECT

private slots:
    void recycledPidIsNeverSignalled()
    {
        if (::geteuid() != 0)
            QSKIP("a private pid namespace with a writable ns_last_pid needs root");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare(1) is not installed");
        const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/zv_pid_recycle_probe");
        QProcess p;
        p.start(unshare, { "--pid", "--fork", "--mount-proc", probe });
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (p.exitCode() != 0 && err.contains(QLatin1String("unshare failed")))
            QSKIP(qPrintable(QStringLiteral("no pid namespace here: ") + err.trimmed()));
        QCOMPARE(p.exitCode(), 0);
        qInfo().noquote() << out.trimmed();

        QHash<QString, int> v;
        const QRegularExpression kv(QStringLiteral("(\\w+)=(\\d+)"));
        for (auto it = kv.globalMatch(out); it.hasNext();) {
            const auto match = it.next();
            v.insert(match.captured(1), match.captured(2).toInt());
        }
        QCOMPARE(v.value("during_attempts"), 18);
        QCOMPARE(v.value("before_attempts"), 6);
        // the scenario must really happen, or the figures prove nothing
        QVERIFY2(v.value("during_recycled") > 0, qPrintable(out));
        QVERIFY2(v.value("before_recycled") > 0, qPrintable(out));
        QCOMPARE(v.value("during_naive_would_hit"), v.value("during_recycled"));
        QCOMPARE(v.value("during_wrong_kills"), 0);
        QCOMPARE(v.value("before_wrong_kills"), 0);
        // a row whose pid already names another process gets no polite quit either
        QCOMPARE(v.value("before_polite_quits"), 0);
    }
};

QTEST_GUILESS_MAIN(TestPidRecycle)
#include "TestPidRecycle.moc"
