"""Stand-in for the host's file module: vexto_image needs it importable."""
