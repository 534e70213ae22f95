/* The smallest Windows image: the demonstration's libraries only carry a version resource. */
int entry(void) { return 0; }
