"""What the tests and the benchmark share: packing images, and machines to run them on."""
