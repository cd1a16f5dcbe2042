// Placeholder until the model generator lands.
int main() { return 1; }
