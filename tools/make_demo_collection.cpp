// Writes a small demo collection (not built yet).
int main() { return 0; }
