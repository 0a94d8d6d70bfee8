// Nothing to run: linking the area's library whole, with only what it declares, is the check.
int main() { return 0; }
