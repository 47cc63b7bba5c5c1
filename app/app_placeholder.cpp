// Toolkit-free application logic.
