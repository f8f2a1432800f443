#pragma once

#include <QUrl>
#include <functional>

// Hands a mailto: link to the user's mail program. Any other kind of link is refused
// (false) so this never opens a web page or a file. Returns whether the link was handed over.
bool openMailLink(const QUrl& url);

// Replaces the real launcher, so tests see the link instead of starting a mail program;
// nullptr restores the real one.
void setMailLauncherForTesting(std::function<bool(const QUrl&)> launcher);
