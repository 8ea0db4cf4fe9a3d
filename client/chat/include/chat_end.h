#pragma once
// How a chat connection ended, as the link reports it and the window shows it.

enum class ChatEnd {
    PeerQuit, // CHAT_QUIT arrived
    Closed, // the peer closed the connection
    ReadFailed, // a receive failed
    NeverConnected, // accept or connect failed: the peer could not be reached
    Stopped, // this side stopped the link: nothing to show
};
