int main() { return 13; }
