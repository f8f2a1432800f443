/*
 * Checks a link's scheme first, then passes it to the launcher kept in testLauncher() or, when
 * that is empty, to the desktop's URL handler.
 */
#include "platform/MailLauncher.h"

#include <QDesktopServices>
#include <utility>

namespace {

std::function<bool(const QUrl&)>& testLauncher() {
    static std::function<bool(const QUrl&)> launcher;
    return launcher;
}

}  // namespace

bool openMailLink(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0)
        return false;
    // An empty std::function tests false, which is how nullptr brings the real launcher back.
    if (testLauncher())
        return testLauncher()(url);
    return QDesktopServices::openUrl(url);
}

void setMailLauncherForTesting(std::function<bool(const QUrl&)> launcher) {
    testLauncher() = std::move(launcher);
}
