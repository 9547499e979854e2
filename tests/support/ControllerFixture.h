#pragma once

// What the stream controller's tests share: a fresh test scope and a controller over it for every
// test function, and the check at its end that the controller left no background worker running.
// Each test program derives its test class from ControllerFixture and calls setUp() and tearDown()
// from its init() and cleanup().

#include "TestScope.h"

#include "Stream/StreamController.h"

#include <QtTest>

#include <memory>

class ControllerFixture : public QObject {
protected:
    std::unique_ptr<TestScope> m_scope;
    // The test's controller. Tests that run several, or that end one before the test does, make
    // their own on the same scope (with controller()) and leave this one idle.
    std::unique_ptr<StreamController> m_controller;

    std::unique_ptr<StreamController> controller()
    {
        return std::make_unique<StreamController>(m_scope->settings(), m_scope->keychain, m_scope->services);
    }

    void setUp(Durations durations = {})
    {
        m_scope = std::make_unique<TestScope>(durations);
        m_controller = controller();
    }

    // Ends the test's controller, then waits until every worker of the scope has ended, whoever
    // started it: a worker still running here outlives the controller that started it. Bounded, so
    // that a worker that never ends fails the test instead of hanging it.
    void tearDown()
    {
        if (m_controller) {
            m_controller->stop();
            m_controller.reset();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 20000);
        m_scope.reset();
    }
};
