#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box: the program's name, version, author credit and a contact link that offers to
// start the user's mail program. It loads in full on construction, so each opening is fresh.
class frmAbout : public QDialog {
    Q_OBJECT

  public:
    explicit frmAbout(QWidget* mainWindow);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void placeOver(QWidget* mainWindow);
    void applyCaptionColor();
    void cmdOK_Click();
    void lblEMail_Click();

    QLabel* Label1[3] = {};
    QLabel* lblEMail = nullptr;
    QPushButton* cmdOK = nullptr;
    bool emailPressed_ = false;
};
