#pragma once

#include <QMainWindow>
#include <QString>

class QTextBrowser;

// The window that shows the help file. There is one, created on first use and owned by no form,
// so it stays open while the main window is rebuilt (a repair deletes it) and goes when the
// application quits. A main window of its own, so assistive technology sees a window with a
// title; Esc and Ctrl+W close it.
class HelpViewer : public QMainWindow {
    Q_OBJECT

  public:
    static HelpViewer* instance();

    // Reads the help file afresh and shows it from its top (the contents page), then brings the
    // viewer to the front. A file that cannot be read gives a page saying so. The owner, when
    // given, puts a first opening on the owner's screen.
    void showContents(const QString& helpFile, QWidget* owner = nullptr);

    QTextBrowser* browser() const { return browser_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    HelpViewer();
    void loadFile(const QString& helpFile);
    void placeOnScreenOf(QWidget* owner);

    QTextBrowser* browser_ = nullptr;
    bool placed_ = false;
};
