#include "BulkConversion.h"

#include <QCoreApplication>

#include "UOneWireBase.h"
#include "iBTMEXPW.h"

BulkConversionCycle::~BulkConversionCycle() { Stop(); }

bool BulkConversionCycle::Start(uint64_t lastSequence, const std::string& port, bool searchAlarms,
                                std::function<void()> converted)
{
    Stop();
    active_ = true;
    lastSequence_ = lastSequence;
    convertedAt_ = 0;
    alarms_.clear();

    // The driver is bound on first use, so that an arbiter without bus-wide conversion loads
    // nothing; the plug-in lets go of it when it is unloaded.
    if (!iBTMEXPW::Bind()) return false;

    // The bus work runs on a thread of its own while the user interface and the timers go on; its
    // end comes back to the owner's thread as a queued call on context_.
    converting_ = true;
    worker_ = std::thread([this, port, searchAlarms, converted = std::move(converted)] {
        TWholeBusConversion done = ConvertWholeBus(port, searchAlarms); // ConvertedAt 0 means "no hint"
        QMetaObject::invokeMethod(&context_, [this, done = std::move(done), converted] {
            worker_.join();
            converting_ = false;
            convertedAt_ = done.ConvertedAt;
            alarms_ = done.Alarms;
            converted();
        }, Qt::QueuedConnection);
    });
    return true;
}

void BulkConversionCycle::Stop()
{
    if (!worker_.joinable()) return;
    worker_.join();
    // The conversion's queued end is dropped: nothing calls back into the owner any more.
    QCoreApplication::removePostedEvents(&context_, QEvent::MetaCall);
    converting_ = false;
}
