/* A program that does nothing; the build stamps its version note into it. */
int main(void) { return 0; }
