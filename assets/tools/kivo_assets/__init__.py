"""Builds the SD card's pictures, animations and sounds from their sources (see assets/README.md)."""
