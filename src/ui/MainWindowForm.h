#pragma once

class QMainWindow;
class QMenuBar;
class QStatusBar;
class QTableView;
class QVBoxLayout;
class QWidget;

// The main window's form: the central widget with the library table, the menu bar and the
// status bar. The window places everything else itself.
class Ui_MainWindow {
public:
    QWidget *centralwidget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QTableView *tableViewLibrary = nullptr;
    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    void setupUi(QMainWindow *window);
};
