/*
 * Turns image numbers and keys into icons from the program's resources, keeping those made in
 * caches that are never emptied and have no lock, so calls belong on the GUI thread.
 */
#include "mainwindow/ImageList.h"

#include <QHash>
#include <QPixmap>

namespace ilsMain {

namespace {

// Position sets the number, so an entry put in the middle renumbers all after it.
const char* const kKeys[] = {"closed", "open",   "code", "codered", "note",
                             "vb",     "delete", "copy", "exit",    "redo",
                             "repair", "help",   "edit", "save",    "abort"};

}  // namespace

int count() {
    return static_cast<int>(std::size(kKeys));
}

QString key(int index) {
    return index >= 1 && index <= count() ? QString::fromLatin1(kKeys[index - 1]) : QString();
}

QIcon image(const QString& key) {
    static QHash<QString, QIcon> cache;
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, QIcon(QStringLiteral(":/images/%1.png").arg(key)));
    return *it;
}

QIcon image(int index) {
    return image(key(index));
}

QIcon nodeIcon(int normalImage, int selectedImage) {
    static QHash<int, QIcon> cache;
    // Packs the pair into one cache key, 1 and 2 giving 102; pairs stay distinct while
    // selectedImage is within 0 to 99.
    const int id = normalImage * 100 + selectedImage;
    auto it = cache.find(id);
    if (it == cache.end()) {
        QIcon icon;
        // Both states get the same pictures, so the icon differs only by selection.
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            icon.addPixmap(image(normalImage).pixmap(16, 16), QIcon::Normal, state);
            icon.addPixmap(image(normalImage).pixmap(16, 16), QIcon::Active, state);
            icon.addPixmap(image(selectedImage).pixmap(16, 16), QIcon::Selected, state);
        }
        it = cache.insert(id, icon);
    }
    return *it;
}

}  // namespace ilsMain
