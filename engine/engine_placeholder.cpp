// Keeps the engine library non-empty while it has no sources.
