// The program's start and end around its message loop: the application's settings and the five windows.
#pragma once

// The application's title, name and look.
void SetUpApplication();
// The five windows, created into their global instances in this order: Form1, SetupForm, RegisterForm, StatusForm,
// AboutForm. Each is hidden until shown.
void CreateForms();
// Destroys the five windows in the reverse order of their creation.
void DestroyForms();
