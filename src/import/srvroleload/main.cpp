#include "import/srvroleload/windows_role_import.h"

int main(int argc, char** argv) { return executeTool<WindowsRoleImport>(argc, argv); }
