// The program each layer's library is linked into whole (cmake/layers.cmake), beside the
// libraries of the layers it uses and nothing else: a call into any other layer is an
// undefined reference, and the build fails. Never run.
int main() { return 0; }
