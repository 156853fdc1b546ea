/*
 * Pins the default values and copy behaviour of the snapshot and process-row records, and the
 * fixed tables behind the widget themes. The record tests build values directly and need no store.
 * The theme tests walk allCases against parallel lists of raw values and labels, then try
 * fromRawValue with exact and near-miss strings, where a near miss must give no theme rather than
 * a fallback.
 */
#include "TestRecords.h"

#include "SystemSnapshot.h"
#include "WidgetTheme.h"

#include <QTest>

void TestRecords::snapshotDefaults()
{
    const SystemSnapshot s;
    QCOMPARE(s.cpuPercent, 0.0);
    QCOMPARE(s.loadAvg, QStringLiteral("0.00"));
    QCOMPARE(s.ramUsedGB, 0.0);
    QCOMPARE(s.ramTotalGB, 18.0);
    QCOMPARE(s.swapUsedGB, 0.0);
    QCOMPARE(s.diskFreeGB, 0.0);
    QCOMPARE(s.diskTotalGB, 500.0);
    QCOMPARE(s.diskUsedPct, 0.0);
    QCOMPARE(s.batteryPct, qint64(100));
    QCOMPARE(s.batteryState, QStringLiteral("AC"));
    QCOMPARE(s.trashText, QStringLiteral("0 B"));
    // a single em dash, three bytes of UTF-8, not a hyphen
    QCOMPARE(s.localIP.toUtf8(), QByteArray("\xE2\x80\x94"));
    QCOMPARE(s.uptime.toUtf8(), QByteArray("\xE2\x80\x94"));
    QVERIFY(s.topCPU.isEmpty());
    QVERIFY(s.topRAM.isEmpty());

    SystemSnapshot half;
    // Writing one field must leave the rest at their defaults, so a partly filled snapshot still
    // shows 18 GB of memory.
    half.cpuPercent = 50;
    QCOMPARE(half.cpuPercent, 50.0);
    QCOMPARE(half.ramTotalGB, 18.0);
    QCOMPARE(half.uptime, s.uptime);
}

void TestRecords::snapshotCopiesAreIndependent()
{
    SystemSnapshot original;
    original.topCPU.append(ProcRow { 1, QStringLiteral("a"), 1, 1, false, std::nullopt });
    // An implicitly shared list separates only when written, so the copy's list is appended to
    // after copying; the sizes 1 and 2 show that the write stayed on one side.
    SystemSnapshot copy = original;
    copy.cpuPercent = 99;
    copy.loadAvg = QStringLiteral("9.99 · 9.99 · 9.99");
    copy.topCPU.append(ProcRow { 2, QStringLiteral("b"), 2, 2, true, QStringLiteral("/x.app") });
    QCOMPARE(original.cpuPercent, 0.0);
    QCOMPARE(original.loadAvg, QStringLiteral("0.00"));
    QCOMPARE(original.topCPU.size(), 1);
    QCOMPARE(copy.topCPU.size(), 2);
}

void TestRecords::procRowKeepsAbsentBundle()
{
    const ProcRow row { 7, QStringLiteral("logd"), 0.5, 3, false, std::nullopt };
    const ProcRow copy = row;
    QVERIFY(!copy.bundlePath.has_value());
    QCOMPARE(copy.id, 7);
}

void TestRecords::themeCases()
{
    QCOMPARE(WidgetThemes::allCases.size(), size_t(7));
    QCOMPARE(WidgetThemes::allCases.front(), WidgetTheme::triforce);
    QCOMPARE(WidgetThemes::allCases.back(), WidgetTheme::atom);
    const QStringList raw = { "triforce", "rupee", "pokeball", "k8s", "cat", "rocket", "atom" };
    const QStringList labels = { "Trifuerza", "Rupia", "Pokébola", "Kubernetes", "Gato", "Cohete", "Átomo" };
    // One index runs through three lists, so a theme moved within allCases fails here even if its
    // texts are right.
    for (size_t i = 0; i < WidgetThemes::allCases.size(); ++i) {
        const WidgetTheme theme = WidgetThemes::allCases[i];
        QCOMPARE(WidgetThemes::rawValue(theme), raw.at(qsizetype(i)));
        QCOMPARE(WidgetThemes::id(theme), raw.at(qsizetype(i)));
        QCOMPARE(WidgetThemes::label(theme), labels.at(qsizetype(i)));
        // a theme hashes like its raw value
        QCOMPARE(qHash(theme, 17), qHash(raw.at(qsizetype(i)), 17));
    }
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the \xA9 escape.
    QCOMPARE(WidgetThemes::label(WidgetTheme::pokeball).toUtf8(),
        QByteArray("Pok\xC3\xA9"
                   "bola"));
}

void TestRecords::themeLookup_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("expected"); // -1: no theme

    QTest::newRow("exact atom") << "atom" << int(WidgetTheme::atom);
    QTest::newRow("exact k8s") << "k8s" << int(WidgetTheme::k8s);
    QTest::newRow("capital first letter") << "Atom" << -1;
    QTest::newRow("trailing blank") << "rupee " << -1;
    QTest::newRow("leading blank") << " rupee" << -1;
    QTest::newRow("label instead of raw value") << "Cohete" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestRecords::themeLookup()
{
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const auto theme = WidgetThemes::fromRawValue(raw);
    // An absent result becomes -1, so one integer column covers both hits and misses.
    QCOMPARE(theme ? int(*theme) : -1, expected);
}
