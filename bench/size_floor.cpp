// The smallest program the toolchain makes with the programs' flags.
int main() { return 0; }
