#pragma once

#include <QIcon>
#include <QString>

// ilsMain: the program's 15 images of 16 x 16 pixels, by index (from 1) and by key.
namespace ilsMain {

int count();
QString key(int index);  // "closed" for 1 ... "abort" for 15; empty when out of range
QIcon image(int index);
QIcon image(const QString& key);
// An icon that shows image normally and selectedImage while its node is selected.
QIcon nodeIcon(int image, int selectedImage);

}  // namespace ilsMain
