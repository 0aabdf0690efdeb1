// Placeholder source of a package that has no code yet.
