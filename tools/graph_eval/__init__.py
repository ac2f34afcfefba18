"""NumPy models of ONNX graphs, float and 8-bit, and the figures that say how
far an 8-bit graph strays from its float original (see evaluate.py,
quantize.py and agreement.py)."""
