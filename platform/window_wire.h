// The window layer's socket protocol between the processes of one user: what
// the interface (window.cpp) asks of another process's windows, and the
// service thread that answers for this process's. Not for use outside the
// window layer.
#pragma once

#include "platform/window_state.h"

// Flags of a sent WM_COPYDATA: its record and its data pointer were present
// at the sender.
constexpr uint32_t kFlagCopyRecord = 1, kFlagCopyData = 2;

// Opens this process's socket and starts its service thread, once.
void Wire_Start() REQUIRES(g_windowLock);

// Questions to the process owning hwnd (another one); a process that cannot
// be reached answers 0, false or an empty text.
bool Wire_IsWindow(HWND hwnd) EXCLUDES(g_windowLock);
bool Wire_IsVisible(HWND hwnd) EXCLUDES(g_windowLock);
void Wire_GetText(HWND hwnd, char* text, uint32_t textSize) EXCLUDES(g_windowLock);
// The first window of another process in the window folder with that class
// and title (null: any).
HWND Wire_Find(const char* className, const char* title) EXCLUDES(g_windowLock);
// Sends or posts to another process's window; runs the messages sent to this
// thread's own windows while it waits.
LRESULT Wire_Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) EXCLUDES(g_windowLock);
BOOL Wire_Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) EXCLUDES(g_windowLock);

// Answers a message another process sent, on the connection it came by
// (nothing when that connection has closed since).
void Wire_AnswerSent(int conn, uint32_t connGen, LRESULT result) EXCLUDES(g_windowLock);
// In a forked child: the parent's connections and socket are not its own.
void Wire_ForgetAfterFork() REQUIRES(g_windowLock);
