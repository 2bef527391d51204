// Sets the form up and prints the plane its control shows; a control without a server only fails.
#include "ui_PlantForm.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget form;
    Ui::PlantForm ui;
    ui.setupUi(&form);
    std::printf("tank %d plane %d\n", ui.pyrolanViewer->GetTankIndex(), ui.pyrolanViewer->GetPlaneIndex());
    return 0;
}
