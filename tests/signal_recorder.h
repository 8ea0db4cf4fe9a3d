#pragma once
// Records what an object says through its signals as values, in the order
// this thread receives them: the chat link's reports, a transfer's.

#include <QObject>
#include <optional>
#include <variant>
#include <vector>

template <class Report>
class SignalRecorder {
public:
    // Every emission of signal is recorded as make(its arguments).
    template <class Sender, class Signal, class Make>
    void Record(const Sender* sender, Signal signal, Make make)
    {
        QObject::connect(sender, signal, &m_context,
                         [this, make](const auto&... arguments) { m_reports.push_back(make(arguments...)); });
    }

    const std::vector<Report>& Reports() const { return m_reports; }
    // Every report of one kind, in order.
    template <class T>
    std::vector<T> All() const
    {
        std::vector<T> all;
        for (const Report& r : m_reports)
            if (const auto* t = std::get_if<T>(&r))
                all.push_back(*t);
        return all;
    }
    // The last report when it is of this kind.
    template <class T>
    std::optional<T> Last() const
    {
        if (m_reports.empty() || !std::holds_alternative<T>(m_reports.back()))
            return std::nullopt;
        return std::get<T>(m_reports.back());
    }
    void Clear() { m_reports.clear(); }

private:
    QObject m_context;
    std::vector<Report> m_reports;
};
