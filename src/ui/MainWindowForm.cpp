/*
 * Builds the main window's widgets in setupUi() and leaves pointers to them in public members for
 * the window's own code. Each widget gets a parent, so Qt deletes it together with the window and
 * the class frees nothing itself.
 */
#include "ui/MainWindowForm.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

void Ui_MainWindow::setupUi(QMainWindow *window)
{
    // A name that the caller set beforehand is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(900, 600);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    tableViewLibrary = new QTableView(centralwidget);
    tableViewLibrary->setObjectName(QStringLiteral("tableViewLibrary"));
    tableViewLibrary->setAlternatingRowColors(true);
    tableViewLibrary->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableViewLibrary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The library comes in artist order; the header says so until the host picks another sort.
    tableViewLibrary->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    // Enabling sorting makes the view sort at once by the header's current indicator, so the
    // indicator has to be set before this line.
    tableViewLibrary->setSortingEnabled(true);
    tableViewLibrary->horizontalHeader()->setStretchLastSection(true);
    tableViewLibrary->verticalHeader()->setVisible(false);
    verticalLayout->addWidget(tableViewLibrary);
    window->setCentralWidget(centralwidget);

    menubar = new QMenuBar(window);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 900, 22));
    window->setMenuBar(menubar);
    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(statusbar);

    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Tunemill"));
}
