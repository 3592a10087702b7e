// Placeholder until this family is implemented.
