"""Stand-in for the host's "np" module: vexto_image needs it importable."""
