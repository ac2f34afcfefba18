"""What the converters share in writing a model set."""
