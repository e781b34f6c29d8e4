// A module that carries the editor's images with one of the wrong size; it has no code of its own.
extern "C" __declspec(dllexport) int vexloTestImageModule() { return 1; }
