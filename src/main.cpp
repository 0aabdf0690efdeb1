// Entry of the engine.
int main() { return 0; }
