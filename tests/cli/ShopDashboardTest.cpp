// The dashboard in a real browser (headless Chromium through the DevTools protocol), served by
// the real kavro-cli shop --http: every machine shows as a tile, RESET and READ pressed on the
// page act on the machine, and the program its host then sends shows in the tile's line count.
// Skipped only when no Chromium is installed. With KAVRO_DASHBOARD_SCREENSHOT=FILE.png it also
// writes a picture of the page (the README's).

#include "cli/ShopHttpFixture.h"

#include "DevToolsBrowser.h"
#include "tape/TapeCodes.h"

namespace {

// The tile of a machine, in the page's JavaScript.
QString Tile(const QString& name) {
    return QStringLiteral("document.querySelector('.tile[data-machine=\"%1\"]')").arg(name);
}

} // namespace

class ShopDashboard : public ShopHttpFixture {};

TEST_F(ShopDashboard, TilesFollowTheMachinesAndTheKeysWork) {
    const QString chromium = DevToolsBrowser::findChromium();
    if (chromium.isEmpty())
        GTEST_SKIP() << "no Chromium installed (set KAVRO_CHROMIUM to one)";
    ASSERT_TRUE(startShop());
    DevToolsBrowser browser;
    QString problem;
    ASSERT_TRUE(browser.start(chromium, kLimitMs, &problem)) << problem.toStdString();
    ASSERT_TRUE(browser.open(base, 1280, 800)) << browser.lastError().toStdString();

    ASSERT_TRUE(browser.waitFor(QStringLiteral("document.querySelectorAll('.tile').length === 3"),
                                kLimitMs))
        << browser.lastError().toStdString();
    EXPECT_EQ(browser
                  .evaluate(QStringLiteral("[...document.querySelectorAll('.tile .name')]"
                                           ".map(e => e.textContent).sort().join(',')"))
                  .toString(),
              QStringLiteral("m1,m2,m3"));
    EXPECT_EQ(
        browser.evaluate(Tile(QStringLiteral("m1")) + QStringLiteral(".dataset.mode")).toString(),
        QStringLiteral("reading"));

    // m1 opened; RESET stops its READ, READ starts another.
    browser.evaluate(Tile(QStringLiteral("m1")) + QStringLiteral(".click()"));
    ASSERT_TRUE(
        browser.waitFor(QStringLiteral("!document.getElementById('machine').hidden"), kLimitMs));
    browser.evaluate(QStringLiteral("document.querySelector('.keys [data-key=reset]').click()"));
    ASSERT_TRUE(browser.waitFor(
        Tile(QStringLiteral("m1")) + QStringLiteral(".dataset.mode === 'stopped'"), kLimitMs));
    browser.evaluate(QStringLiteral("document.querySelector('.keys [data-key=read]').click()"));
    ASSERT_TRUE(browser.waitFor(
        Tile(QStringLiteral("m1")) + QStringLiteral(".dataset.mode === 'reading'"), kLimitMs));
    EXPECT_EQ(machine(QStringLiteral("m1")).value(QStringLiteral("mode")).toString(),
              QStringLiteral("reading"));
    EXPECT_EQ(machine(QStringLiteral("m2")).value(QStringLiteral("operated")).toBool(), false);

    ASSERT_TRUE(waitForSecondRead(0));
    const QStringList lines = programLines(25, QStringLiteral("BROWSER"));
    ASSERT_TRUE(hostSends(0, lines));
    EXPECT_TRUE(browser.waitFor(Tile(QStringLiteral("m1")) +
                                    QStringLiteral(".querySelector('.lines').textContent === "
                                                   "'%1 received'")
                                        .arg(lines.size()),
                                kLimitMs))
        << browser.evaluate(Tile(QStringLiteral("m1")) + QStringLiteral(".outerHTML"))
               .toString()
               .toStdString();
    // The wire log of the opened machine shows what the host sent (its rows may split anywhere
    // a pause fell).
    EXPECT_TRUE(browser.waitFor(
        QStringLiteral("document.querySelectorAll('#wire tr.received').length > 0"), kLimitMs));

    const QString picture = qEnvironmentVariable("KAVRO_DASHBOARD_SCREENSHOT");
    if (!picture.isEmpty()) {
        const QByteArray png = browser.screenshot();
        ASSERT_FALSE(png.isEmpty()) << browser.lastError().toStdString();
        ASSERT_TRUE(writeBytes(picture, png));
    }
}
