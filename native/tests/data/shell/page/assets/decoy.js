// Named by the page too, but never by its first script element with a src.
throw new Error("the decoy was hashed");
