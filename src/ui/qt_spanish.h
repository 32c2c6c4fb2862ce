#pragma once

class QCoreApplication;

namespace ui {

// Loads Qt's own Spanish translation (qtbase_es.qm), so that the standard
// dialogs ("Buscar en", "Guardar", "Cancelar", "Sí", "No") speak as the rest
// of the program. The static Windows program carries it as a resource; a
// shared Qt has it in its translations folder. Call it once, before any
// widget is made. False when neither has it (the dialogs stay in English).
bool install_spanish_qt(QCoreApplication& app);

}  // namespace ui
