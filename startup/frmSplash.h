#pragma once

#include <QDialog>

class QLabel;
class QTimer;

// The start-up window: shows the splash picture for two seconds, then loads and shows the main
// window and unloads itself, once.
class frmSplash : public QDialog {
    Q_OBJECT

public:
    explicit frmSplash(const QString& programFolder, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void timerTick();

    QString programFolder_;
    QLabel* Picture1 = nullptr;
    QTimer* Timer1 = nullptr;
    bool started_ = false;
};
